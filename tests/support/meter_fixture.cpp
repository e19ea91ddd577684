/*
 * Sets up and tears down a test with a virtual meter behind the VISA layer. SetUp clears updater
 * state, points XDG_STATE_HOME at the test's own temporary folder, and puts a default meter on the
 * bus. UseMeter and ConnectTo replace that meter. Mark records how far the meter's traffic and the
 * log have grown, so later checks look only at what came after.
 */
#include "tests/support/meter_fixture.h"

#include <cstdlib>

#include "link/instrument_session.h"

void MeterFixture::SetUp() {
    ResetUpdaterState();
    // Update records go to the test's own state folder, never to the user's.
    setenv("XDG_STATE_HOME", (state_.Path() + "/state").c_str(), 1);
    UseMeter(MeterSettings{});
}

void MeterFixture::TearDown() {
    // The backend is removed first. It shares the meter, so resetting meter_ alone would not end
    // the meter.
    visa::UseBackend(nullptr);
    meter_.reset();
    unsetenv("XDG_STATE_HOME");
}

VirtualMeter& MeterFixture::UseMeter(const MeterSettings& settings) {
    meter_ = std::make_shared<VirtualMeter>(settings);
    visa::UseBackend(std::make_shared<SimBackend>(meter_));
    return *meter_;
}

VirtualMeter& MeterFixture::ConnectTo(const MeterSettings& settings) {
    VirtualMeter& meter = UseMeter(settings);
    EXPECT_TRUE(OpenUsbtmc());
    // The mark is set after connecting, so the connection's own messages and log lines fall before
    // it.
    Mark();
    console.output.clear();
    return meter;
}

MeterSettings MeterFixture::UpdateModeMeter(std::vector<Fault> faults) {
    MeterSettings settings;
    settings.startInUpdateMode = true;
    settings.faults = std::move(faults);
    return settings;
}

void MeterFixture::Mark() {
    sentMark_ = meter_->Traffic().size();
    logMark_ = g_logText.GetLength();
}

std::vector<std::string> MeterFixture::SentSinceMark() const {
    std::vector<std::string> all = Messages();
    // The mark is clamped to the traffic size, because a meter swapped in after Mark can have
    // fewer messages than the mark counts.
    return std::vector<std::string>(
        all.begin() + static_cast<long>(std::min(sentMark_, all.size())), all.end());
}

std::string MeterFixture::LogSinceMark() const {
    return g_logText.Mid(logMark_).GetString();
}

std::vector<std::string> MeterFixture::Messages() const {
    std::vector<std::string> messages;
    for (const VirtualMeter::Received& received : meter_->Traffic())
        messages.push_back(received.bytes);
    return messages;
}
