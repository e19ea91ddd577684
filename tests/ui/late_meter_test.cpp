// A meter plugged in after start-up: the window that found none says that it waits, watches
// the bus, and takes the meter that arrives the way start-up takes one.
#include <gtest/gtest.h>

#include <algorithm>
#include <optional>

#include "state/updater_state.h"
#include "tests/ui/dialog_fixture.h"

namespace {

constexpr const char* kReady =
    "Please click \"select\" button and find the file you want to update.\n";
constexpr const char* kWaiting = "Waiting for a meter: connect it with its USB cable.";
constexpr const char* kNormalReport = "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";
const BoxCall kNoDevice{"Can not find USBTMC device!\n", "VuzErorad", MB_ICONWARNING};
const BoxCall kRestart{"Please restart the meter.", "update", MB_YESNO};

MeterSettings ArrivingAt(uint32_t ms, bool updateMode = false) {
    MeterSettings settings;
    settings.arriveMs = ms;
    settings.startInUpdateMode = updateMode;
    return settings;
}

struct LateCase {
    const char* name;
    MeterSettings meter;
    std::optional<MeterSettings> afterRestart;
    std::vector<BoxCall> boxes;
    std::string status;
    bool selectEnabled;
    std::string report;
    std::vector<DWORD> sleeps;
    int connections;  // of the meter on the bus at the end
};

void PrintTo(const LateCase& c, std::ostream* os) {
    *os << c.name;
}

std::vector<LateCase> LateCases() {
    return {
        {"normal_meter_plugged_in",
         ArrivingAt(8000),
         std::nullopt,
         {kNoDevice},
         kReady,
         true,
         kNormalReport,
         // start-up, its failed connect; the arrival's moment on the bus, its connect
         {3000, 1000, 3000, 1000, 100},
         1},
        {"meter_in_update_mode_plugged_in_takes_the_restart_path",
         ArrivingAt(8000, true),
         MeterSettings{},
         {kNoDevice, kRestart},
         kReady,
         true,
         kNormalReport,
         {3000, 1000, 3000, 1000, 100, 3000, 1000, 100},
         1 /* the meter after its restart */},
        {"no_meter_ever",
         ArrivingAt(600000),
         std::nullopt,
         {kNoDevice},
         kWaiting,
         false,
         "NO",
         {3000, 1000},
         0},
    };
}

class LateMeter : public DialogFixture, public ::testing::WithParamInterface<LateCase> {};

TEST_P(LateMeter, IsTakenAsStartUpTakesOne) {
    const LateCase& c = GetParam();
    UseMeter(c.meter);
    if (c.afterRestart) RestartMeterTo(*c.afterRestart);
    std::string statusWhileWaiting;
    bool selectWhileWaiting = true;
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        statusWhileWaiting = Status();
        selectWhileWaiting = Main().Enabled(IDOK);
        host.Elapse(20000);
    }};
    RunApp();

    EXPECT_EQ(statusWhileWaiting, kWaiting);
    EXPECT_FALSE(selectWhileWaiting);
    EXPECT_EQ(windows.boxes, c.boxes);
    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(Main().Enabled(IDOK), c.selectEnabled);
    EXPECT_EQ(std::string(g_deviceReport.GetString()), c.report);
    // The watch itself never waits and never opens anything: only the connects do.
    EXPECT_EQ(windows.sleeps, c.sleeps);
    EXPECT_EQ(Meter().Connections(), c.connections);
    bool stopped = std::count(windows.events.begin(), windows.events.end(), "kill-timer:102:1");
    EXPECT_EQ(stopped, c.selectEnabled) << "the watch goes on only while no meter is there";
}

INSTANTIATE_TEST_SUITE_P(MainDialog, LateMeter, ::testing::ValuesIn(LateCases()),
                         [](const auto& row) { return std::string(row.param.name); });

// It looks at the bus once a second: a meter is found within a second of its arrival.
TEST_F(LateMeter, IsFoundWithinASecondOfItsArrival) {
    UseMeter(ArrivingAt(8500));
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        EXPECT_EQ(std::count(windows.events.begin(), windows.events.end(), "timer:102:1:1000"), 1);
        host.Elapse(20000);
    }};
    RunApp();
    auto arrival = std::find(windows.events.begin(), windows.events.end(), "kill-timer:102:1");
    ASSERT_NE(arrival, windows.events.end());
    // Started at 4000 ms (3000 + 1000 of start-up): ticks at 5000 .. 9000; the meter is there
    // from 8500, so the tick at 9000 finds it, and its own 3000 ms start at once, aside from
    // the window, which goes on answering meanwhile.
    ASSERT_LT(arrival + 2, windows.events.end());
    EXPECT_EQ(*(arrival + 1), "aside:begin:102");
    EXPECT_EQ(*(arrival + 2), "sleep:3000");
    EXPECT_EQ(Status(), kReady);
}

// The box that says there is no meter tells the user to plug it in: a meter plugged in while
// it is open is taken once it is closed.
TEST_F(LateMeter, PluggedInWhileTheNoMeterBoxIsOpenIsTaken) {
    UseMeter(ArrivingAt(6000));
    windows.duringNextBox = [this] { clock.SleepMs(5000); };  // the box stays open 4000..9000
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.Elapse(10000); }};
    RunApp();
    EXPECT_EQ(Status(), kReady);
    EXPECT_TRUE(Main().Enabled(IDOK));
}

// Once the late meter is identified, "Select" updates it as it would a meter of start-up.
TEST_F(LateMeter, UpdatesAfterItArrived) {
    UseMeter(ArrivingAt(6000));
    dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.Elapse(10000); },
        [](ScriptedDialogHost& host) { host.Click(IDOK); },
    };
    RunApp();
    EXPECT_TRUE(Status().ends_with("meter update finish.\nPlease restart the meter.")) << Status();
    EXPECT_TRUE(Meter().Sealed(2));
}

}  // namespace
