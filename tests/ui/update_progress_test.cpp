// What the main dialog does while an update writes to the meter: the progress bar with the
// protocol's own figures, the share in the title, the refused close with its reason, and the
// sleep lock held from the confirmation to the end, whatever the outcome.
#include "ui/update_progress.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <algorithm>

#include "platform/signal_hold.h"
#include "platform/sleep_inhibitor.h"
#include "tests/support/ui_texts.h"
#include "tests/ui/dialog_fixture.h"
#include "ui/updater_dlg.h"

namespace {

constexpr const char* kTitle = "VUZ erorad";
constexpr const char* kConfirmationBox =
    "box:The system version 01.20-05-01 will update to 01.20-05-01";
const BoxCall kCloseRefused{
    "The meter is being updated.\nClosing now would leave it in its "
    "update mode.\nThis window closes itself once the update has ended, unless it failed.",
    "VuzErorad", MB_OK | MB_ICONWARNING};

// Writes into the same event list as the windows, so a test sees where the lock was held.
class RecordingInhibitor final : public SleepInhibitor {
  public:
    explicit RecordingInhibitor(std::vector<std::string>& events) : events_(events) {}
    bool Take(const char* why) override {
        events_.push_back(std::string("lock:take:") + why);
        return true;
    }
    void Release() override { events_.push_back("lock:release"); }

  private:
    std::vector<std::string>& events_;
};

class MeterWrites : public DialogFixture {
  protected:
    void SetUp() override {
        DialogFixture::SetUp();
        SetSleepInhibitor(&inhibitor_);
    }
    void TearDown() override {
        SetSleepInhibitor(nullptr);
        DialogFixture::TearDown();
    }

    // Starts the dialog on `meter`, presses "Select" with the standard package, and closes
    // the dialog if it is still open.
    void Update(const MeterSettings& meter) {
        UseMeter(meter);
        dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
            [](ScriptedDialogHost& host) { host.Click(IDOK); }};
        RunApp();
    }

    std::vector<std::string> Starting(const std::string& prefix) const {
        std::vector<std::string> found;
        for (const std::string& event : windows.events)
            if (event.rfind(prefix, 0) == 0) found.push_back(event.substr(prefix.size()));
        return found;
    }
    long IndexOf(const std::string& event) const {
        auto it = std::find(windows.events.begin(), windows.events.end(), event);
        return it == windows.events.end() ? -1 : it - windows.events.begin();
    }
    long LastIndexOf(const std::string& prefix) const {
        for (long i = static_cast<long>(windows.events.size()) - 1; i >= 0; --i)
            if (windows.events[static_cast<size_t>(i)].rfind(prefix, 0) == 0) return i;
        return -1;
    }

  private:
    RecordingInhibitor inhibitor_{windows.events};
};

TEST_F(MeterWrites, ProgressShowsEachStageWithTheProtocolsFiguresAndTheTitleFollows) {
    Update(MeterSettings{});
    ASSERT_TRUE(Status().ends_with(kSuccessEnd));

    // The standard images: 1000 bytes in 264-byte blocks, 600 bytes likewise.
    EXPECT_EQ(Starting("text:102:1000:"),
              (std::vector<std::string>{"", "Switching the meter to its update mode",
                                        "Erasing target 2", "Image 1: 0/4 blocks, 0%",
                                        "Image 1: 4/4 blocks, 100%", "Erasing target 0",
                                        "Image 2: 0/3 blocks, 0%", "Image 2: 3/3 blocks, 100%"}));
    EXPECT_EQ(Starting("pos:102:1000:"),
              (std::vector<std::string>{"0", "0", "0", "0", "100", "0", "0", "100"}));
    EXPECT_EQ(Starting("show:102:1000:"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(Starting("text:102:title:"),
              (std::vector<std::string>{"0% — VUZ erorad", "100% — VUZ erorad", kTitle,
                                        "0% — VUZ erorad", "100% — VUZ erorad", kTitle}));
    EXPECT_EQ(Main().title, kTitle);
    EXPECT_FALSE(Main().visible[static_cast<size_t>(Main().dialog->IndexOf(IDC_PROGRESS))]);
}

// The meter's work never waits for the window to draw: while the window is busy, reports only
// replace what it is to show, and it draws the newest once it gets to it. Title, bar and
// status end as they do with a prompt window.
TEST_F(MeterWrites, ASlowWindowDrawsOnlyTheNewestProgressAndEndsTheSame) {
    dialogs.windowLags = true;
    Update(MeterSettings{});
    ASSERT_TRUE(Status().ends_with(kSuccessEnd));
    EXPECT_TRUE(dialogs.posted.empty());

    // The window catches up whenever the work next asks something of it: here the status
    // texts between the stages.
    EXPECT_EQ(Starting("text:102:1000:"),
              (std::vector<std::string>{"", "Switching the meter to its update mode",
                                        "Image 1: 4/4 blocks, 100%", "Image 2: 3/3 blocks, 100%"}));
    EXPECT_EQ(Starting("text:102:title:"), (std::vector<std::string>{"100% — VUZ erorad", kTitle}));
    EXPECT_EQ(Starting("show:102:1000:"), (std::vector<std::string>{"1", "0"}));
    EXPECT_EQ(Main().title, kTitle);
    EXPECT_FALSE(Main().visible[static_cast<size_t>(Main().dialog->IndexOf(IDC_PROGRESS))]);
}

// Blocks 60 ms apart give a report each; the window draws at most every 100 ms between the
// first and the last state of an image, so every other report waits for the rest of that
// time. The first and last states and the erases never wait, and the same figures twice
// (the last block, then the image through) are drawn once.
TEST_F(MeterWrites, ReportsBetweenAStepsFirstAndLastStateWaitForTheWindowsPace) {
    MeterSettings meter;
    meter.blockMs = 60;
    Update(meter);
    ASSERT_TRUE(Status().ends_with(kSuccessEnd));

    std::vector<std::string> shown;
    for (const std::string& event : windows.events)
        if (event.rfind("post-after:", 0) == 0 || event.rfind("text:102:1000:Image", 0) == 0)
            shown.push_back(event);
    EXPECT_EQ(
        shown,
        (std::vector<std::string>{
            "text:102:1000:Image 1: 0/4 blocks, 0%", "post-after:40",
            "text:102:1000:Image 1: 1/4 blocks, 25%", "post-after:40",
            "text:102:1000:Image 1: 2/4 blocks, 50%", "post-after:40",
            "text:102:1000:Image 1: 3/4 blocks, 75%", "text:102:1000:Image 1: 4/4 blocks, 100%",
            "text:102:1000:Image 2: 0/3 blocks, 0%", "post-after:40",
            "text:102:1000:Image 2: 1/3 blocks, 33%", "post-after:40",
            "text:102:1000:Image 2: 2/3 blocks, 66%", "text:102:1000:Image 2: 3/3 blocks, 100%"}));
}

MeterSettings WithFault(Fault fault) {
    MeterSettings settings;
    settings.faults = {fault};
    return settings;
}

// The lock and the bar cover the writes, from the confirmation to the last status text, on
// every way the writes end; refusals before the confirmation take neither.
TEST_F(MeterWrites, LockAndBarLastFromTheConfirmationToTheEndOfTheWrites) {
    struct Row {
        const char* name;
        MeterSettings meter;
        const char* statusEnd;
    } rows[] = {
        {"success", MeterSettings{}, kSuccessEnd},
        {"switch fails", WithFault({FaultKind::kStaysNormal}), "Please restart the procedure."},
        {"image 1 fails", WithFault({FaultKind::kBlockBitClear, 2, 1}), "Please update again.\n"},
        {"image 2 fails", WithFault({FaultKind::kEraseSilent, 0}), "Please update again.\n"},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        windows.events.clear();
        Update(row.meter);
        ASSERT_TRUE(Status().ends_with(row.statusEnd)) << Status();
        long confirmed = IndexOf(kConfirmationBox);
        long taken = IndexOf("lock:take:Updating the meter's firmware");
        long shown = IndexOf("show:102:1000:1");
        long lastStatus = LastIndexOf("text:102:-1:");
        long hidden = IndexOf("show:102:1000:0");
        long released = IndexOf("lock:release");
        ASSERT_GE(confirmed, 0);
        EXPECT_LT(confirmed, taken);
        EXPECT_LT(taken, shown);
        EXPECT_LT(shown, lastStatus);
        EXPECT_LT(lastStatus, hidden);
        EXPECT_LT(hidden, released);
        EXPECT_EQ(Starting("lock:").size(), 2u);
        EXPECT_EQ(Main().title, kTitle);
        // "Select" is greyed for exactly that time, and usable again for the next update.
        EXPECT_EQ(Starting("enable:102:1:"), (std::vector<std::string>{"0", "1"}));
        EXPECT_LT(taken, IndexOf("enable:102:1:0"));
        EXPECT_LT(IndexOf("enable:102:1:0"), shown);
        EXPECT_LT(lastStatus, IndexOf("enable:102:1:1"));
    }
}

TEST_F(MeterWrites, NoLockAndNoBarWhenTheUserSaysNo) {
    windows.answers = {IDNO};
    Update(MeterSettings{});
    EXPECT_TRUE(Starting("lock:").empty());
    EXPECT_TRUE(Starting("show:").empty());
}

// Every way of closing the window during the writes gets the same box; the update goes on to
// its end and then the window closes itself. "Select" meanwhile does nothing.
TEST_F(MeterWrites, ClosingDuringTheWritesIsRefusedWithTheReasonAndHonouredAtTheEnd) {
    const std::pair<const char*, ScriptedDialogPlatform::Action> ways[] = {
        {"Exit", [](ScriptedDialogHost& host) { host.Click(IDCANCEL); }},
        {"Escape", [](ScriptedDialogHost& host) { host.Escape(); }},
        {"close box", [](ScriptedDialogHost& host) { host.CloseBox(); }},
        {"menu Close", [](ScriptedDialogHost& host) { host.ChooseMenu(SC_CLOSE); }},
    };
    for (const auto& [name, way] : ways) {
        SCOPED_TRACE(name);
        windows.events.clear();
        dialogs.boxes.clear();
        // The user tries twice: once image 1 is through, and with a second "Select".
        dialogs.duringAside = {{100, way}, {100, [](ScriptedDialogHost& host) {
                                                host.Click(IDOK);
                                                host.CloseBox();
                                            }}};
        Update(MeterSettings{});

        EXPECT_EQ(dialogs.boxes, (std::vector<BoxCall>{kCloseRefused, kCloseRefused}));
        EXPECT_TRUE(Status().ends_with(kSuccessEnd)) << Status();
        EXPECT_EQ(dialogs.fileRequests.size(), 1u);
        dialogs.fileRequests.clear();
        // Closed by itself, after the last status text and with the bar gone.
        long ended = IndexOf("ended:102:2");
        EXPECT_GT(ended, LastIndexOf("text:102:-1:"));
        EXPECT_GT(ended, IndexOf("show:102:1000:0"));
        EXPECT_EQ(Main().result, IDCANCEL);
    }
}

// A close asked for during the writes does not take a failure with it: the failure shows as it
// would have without the close, and the window stays until the user closes it.
TEST_F(MeterWrites, AFailureAfterACloseRequestStaysOnTheScreen) {
    const struct {
        const char* name;
        MeterSettings meter;
        const char* statusEnd;
    } rows[] = {
        {"switch fails", WithFault({FaultKind::kStaysNormal}), "Please restart the procedure."},
        {"image 1 fails", WithFault({FaultKind::kBlockBitClear, 2, 1}),
         "The first file load fail.\nThe update is fail.\nPlease update again.\n"},
        {"image 2 fails", WithFault({FaultKind::kEraseSilent, 0}),
         "The second file load fail.\nThe update is fail.\nPlease update again.\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        windows.events.clear();
        dialogs.boxes.clear();
        dialogs.duringAside = {{0, [](ScriptedDialogHost& host) { host.CloseBox(); }}};
        UseMeter(row.meter);
        dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
        bool stillOpen = false;
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
            [](ScriptedDialogHost& host) { host.Click(IDOK); },
            [&stillOpen](ScriptedDialogHost& host) {
                stillOpen = true;
                host.Click(IDCANCEL);
            }};
        RunApp();

        EXPECT_EQ(dialogs.boxes, std::vector<BoxCall>{kCloseRefused});
        EXPECT_TRUE(Status().ends_with(row.statusEnd)) << Status();
        EXPECT_TRUE(stillOpen) << "the window closed itself over a failure";
        // "Select" is usable again, for the update the status text asks for.
        EXPECT_EQ(Starting("enable:102:1:").back(), "1");
    }
}

MeterSettings WithControlsInIdentity() {
    MeterSettings settings = WithFault({FaultKind::kStaysNormal});
    settings.manufacturer = "Tessal\x1b[2J\x1b[1;1H";
    settings.model = "TDM\x7f-3065\r";
    return settings;
}

// Asked to end (SIGTERM: the desktop session is ending) while the meter is written, and then the
// update fails: no box waits for a person who may be gone, the failure goes to standard error,
// the window closes, and the exit status says the update failed instead of the signal.
TEST_F(MeterWrites, AFailureAfterAnEndSignalIsToldOnStandardErrorAndInTheExitStatus) {
    const struct {
        const char* name;
        MeterSettings meter;
        const char* told;
    } rows[] = {
        {"switch fails", WithFault({FaultKind::kStaysNormal}),
         "\nupdate fail.\nPlease restart the procedure.\n"},
        {"image 1 fails", WithFault({FaultKind::kBlockBitClear, 2, 1}),
         "The first file load fail.\nThe update is fail.\nPlease update again.\n"},
        // What the meter said of itself is in the status; on a terminal it must not steer it.
        {"switch fails, the identity holds controls", WithControlsInIdentity(),
         "Tessal\\x1B[2J\\x1B[1;1H,TDM\\x7F-3065\\r,TS000001,01.20-05-01\n"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.name);
        windows.events.clear();
        dialogs.boxes.clear();
        dialogs.duringAside = {{0, [](ScriptedDialogHost&) { raise(SIGTERM); }}};
        UseMeter(row.meter);
        dialogs.fileAnswers = {WritePackage(BuildStandardPackage(MainImage(), SecondImage()))};
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
            [](ScriptedDialogHost& host) { host.Click(IDOK); }};
        testing::internal::CaptureStderr();
        RunApp();
        std::string told = testing::internal::GetCapturedStderr();

        EXPECT_NE(told.find(HeldSignalText(SIGTERM) + "\n"), std::string::npos) << told;
        EXPECT_NE(told.find(row.told), std::string::npos) << told;
        EXPECT_EQ(told.find('\x1b'), std::string::npos) << told;
        EXPECT_EQ(Starting("box:").size(), 1u);  // the confirmation, before the signal
        EXPECT_TRUE(dialogs.boxes.empty());
        EXPECT_EQ(Main().result, IDCANCEL);
        EXPECT_EQ(app.ExitInstance(), CUpdaterDlg::kExitUpdateFailed);
        EXPECT_EQ(SignalHold::Pending(), 0);
    }
}

}  // namespace
