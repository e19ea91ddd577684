#include "tests/support/meter_fixture.h"

#include <unistd.h>

#include <cstdlib>
#include <filesystem>

void MeterFixture::SetUp() {
    SetClock(&clock);
    SetWindowServices(&windows);
    SetConsoleBackend(&console);
    ResetUpdaterState();
    // Each test process has its own lock folder: tests run side by side under ctest -j.
    char pattern[] = "/tmp/tessal-test-locks-XXXXXX";
    lockDirectory_ = mkdtemp(pattern);
    visa::SetLockDirectory(lockDirectory_);
    // Update records go to the test's own state folder, never to the user's.
    setenv("XDG_STATE_HOME", (lockDirectory_ + "/state").c_str(), 1);
    UseMeter(MeterSettings{});
}

void MeterFixture::TearDown() {
    visa::UseBackend(nullptr);
    meter_.reset();
    std::filesystem::remove_all(lockDirectory_);
    unsetenv("XDG_STATE_HOME");
    SetConsoleBackend(nullptr);
    SetWindowServices(nullptr);
    SetClock(nullptr);
}

VirtualMeter& MeterFixture::UseMeter(const MeterSettings& settings) {
    meter_ = std::make_shared<VirtualMeter>(settings);
    visa::UseBackend(std::make_shared<SimBackend>(meter_));
    return *meter_;
}

std::vector<std::string> MeterFixture::Messages() const {
    std::vector<std::string> messages;
    for (const VirtualMeter::Received& received : meter_->Traffic())
        messages.push_back(received.bytes);
    return messages;
}
