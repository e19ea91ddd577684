// Several meters on the bus at start-up: the user chooses one from our chooser before any of
// them is identified, and the one chosen is the one connected, identified, followed and
// updated; the others get nothing but the short look that filled the chooser.
#include "ui/meter_chooser.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "sim/meter_bus.h"
#include "state/updater_state.h"
#include "tests/ui/dialog_fixture.h"

namespace {

// The status a test expects once the chosen meter, or one that arrives later, is connected and
// identified and no update has run.
constexpr const char* kReady =
    "Please click \"select\" button and find the file you want to update.\n";
// The status expected while no meter is connected, read from inside the update dialog.
constexpr const char* kWaiting = "Waiting for a meter: connect it with its USB cable.";
// Everything a meter receives from the chooser's short look, in order. A meter whose traffic is
// exactly this was never connected afterwards.
const std::vector<std::string> kSurvey = {"L0", "*idn?\n"};

// Settings for the n-th meter. Its serial and firmware end in n, so for n from 0 to 9 each chooser
// row differs. An arriveMs above zero makes the meter appear only that many milliseconds after the
// start.
MeterSettings MeterNumbered(int n, bool updateMode = false, uint32_t arriveMs = 0) {
    MeterSettings settings;
    settings.serial = "TS00000" + std::to_string(n);
    settings.version = "01.20-05-0" + std::to_string(n);
    settings.startInUpdateMode = updateMode;
    settings.arriveMs = arriveMs;
    return settings;
}

// The resource name expected for meter n. It carries the same serial that MeterNumbered gives that
// n.
std::string Resource(int n) {
    return "USB0::0x5453::0x4D31::TS00000" + std::to_string(n) + "::INSTR";
}

// Keeps only the bytes of each received message, so tests compare content and order and nothing
// else the simulator records.
std::vector<std::string> Traffic(const VirtualMeter& meter) {
    std::vector<std::string> messages;
    for (const VirtualMeter::Received& received : meter.Traffic())
        messages.push_back(received.bytes);
    return messages;
}

class SeveralMeters : public DialogFixture {
  protected:
    // Call before RunApp. It builds the bus and makes the simulated backend the one the VISA layer
    // uses. The returned meters are in bus order, the order the chooser must list them in.
    std::vector<std::shared_ptr<VirtualMeter>> UseMeters(
        const std::vector<MeterSettings>& settings) {
        bus_ = MeterBus::FromSettings(settings);
        visa::UseBackend(std::make_shared<SimBackend>(bus_));
        return bus_->Meters();
    }

  private:
    // Keeps the bus owned by the fixture for the whole test.
    std::shared_ptr<MeterBus> bus_;
};

TEST_F(SeveralMeters, ChooserListsThemInBusOrderBeforeAnyIsIdentified) {
    auto meters = UseMeters({MeterNumbered(1), MeterNumbered(2, true), MeterNumbered(3)});
    // Rows count from zero, so 2 picks the third meter.
    dialogs.rowAnswers = {2};
    RunApp();

    ASSERT_EQ(dialogs.rowRequests.size(), 1u);
    EXPECT_EQ(dialogs.rowRequests[0],
              (RowChoiceRequest{kChooserTitle,
                                kChooserPrompt,
                                {"Model", "Serial", "Firmware", "Resource"},
                                {{"TDM-3065", "TS000001", "01.20-05-01", Resource(1)},
                                 {"TDM-3065 update", "TS000002", "01.20-05-02", Resource(2)},
                                 {"TDM-3065", "TS000003", "01.20-05-03", Resource(3)}}}));
    // Asked before the window showed, after the start-up's moment and one short look at
    // each meter, and before any connect.
    auto chooser = std::find(windows.events.begin(), windows.events.end(), "chooser");
    // A missing event yields end(), so the comparison below fails if the chooser never came or
    // came after the window.
    auto shown = std::find(windows.events.begin(), windows.events.end(), "shown:102");
    EXPECT_LT(chooser, shown);
    // The whole sequence of waits is pinned. Any change in their number or length around the
    // chooser shows up here.
    EXPECT_EQ(windows.sleeps, (std::vector<DWORD>{3000, 100, 100, 100, 1000, 100}));
    EXPECT_EQ(Traffic(*meters[0]), kSurvey);
    EXPECT_EQ(Traffic(*meters[1]), kSurvey);
    // The chosen third meter receives the short look a second time, when it is connected and
    // identified.
    EXPECT_EQ(Traffic(*meters[2]), (std::vector<std::string>{"L0", "*idn?\n", "L0", "*idn?\n"}));
    EXPECT_EQ(std::string(g_resourceName.GetString()), Resource(3));
    EXPECT_EQ(Status(), kReady);
}

TEST_F(SeveralMeters, ChoosingTheSecondUpdatesTheSecondAndLeavesTheFirstUntouched) {
    auto meters = UseMeters({MeterNumbered(1), MeterNumbered(2)});
    // Row 1 is the second of the two meters.
    dialogs.rowAnswers = {1};
    dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.Click(IDOK); }};
    RunApp();

    EXPECT_EQ(Status(), "Tessal,TDM-3065,TS000002,01.20-05-02\n\n" + Resource(2) +
                            "\n\nThe first file load complete.\nThe second file load complete.\n"
                            "meter update finish.\nPlease restart the meter.");
    // Target 2 of the chosen meter is sealed by the update.
    EXPECT_TRUE(meters[1]->Sealed(2));
    EXPECT_EQ(Traffic(*meters[0]), kSurvey);  // nothing after the chooser's look
    // The meter not chosen keeps target 2 unsealed.
    EXPECT_FALSE(meters[0]->Sealed(2));
}

TEST_F(SeveralMeters, CancelEndsStartUpAsNoMeterDoesAndWaitsForAnotherOne) {
    auto meters = UseMeters({MeterNumbered(1), MeterNumbered(2), MeterNumbered(3, false, 9000)});
    // nullopt answers the chooser with Cancel.
    dialogs.rowAnswers = {std::nullopt};
    std::string waiting;
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        waiting = Status();
        EXPECT_FALSE(Main().Enabled(IDOK));
        // Advances simulated time to 10000 ms, past the third meter's arrival at 9000 ms, while
        // the dialog waits.
        host.Elapse(10000);
    }};
    RunApp();

    EXPECT_EQ(waiting, kWaiting);
    EXPECT_TRUE(windows.boxes.empty());  // the user chose none: nothing to warn about
    // The two declined are not tried again; the one plugged in later is taken.
    EXPECT_EQ(Traffic(*meters[0]), kSurvey);
    EXPECT_EQ(Traffic(*meters[1]), kSurvey);
    EXPECT_EQ(std::string(g_resourceName.GetString()), Resource(3));
    EXPECT_EQ(Status(), kReady);
    // The meter that arrives later is taken alone, without a second chooser.
    EXPECT_EQ(dialogs.rowRequests.size(), 1u);
}

TEST_F(SeveralMeters, SeveralPluggedInAtOnceAreChosenFrom) {
    // Both meters arrive together at 8000 ms, after start-up found none.
    auto meters = UseMeters({MeterNumbered(1, false, 8000), MeterNumbered(2, false, 8000)});
    dialogs.rowAnswers = {1};
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.Elapse(10000); }};
    RunApp();
    ASSERT_EQ(dialogs.rowRequests.size(), 1u);
    EXPECT_EQ(dialogs.rowRequests[0].rows.size(), 2u);
    // Row 1 of the two picks the second meter.
    EXPECT_EQ(std::string(g_resourceName.GetString()), Resource(2));
    EXPECT_EQ(Status(), kReady);
}

}  // namespace
