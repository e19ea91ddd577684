// The MFC-shaped classes on a scripted window system: the modal run, the way messages reach
// handlers and the framework's defaults, controls, menus, icons, painting, the file dialog's
// filter text and the conversion of dialog units.
#include <gtest/gtest.h>

#include "platform/clock.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/dialog.h"
#include "platform/mfc/file_dialog.h"
#include "platform/mfc/file_filter.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/row_chooser.h"
#include "platform/mfc/win_app.h"
#include "tests/support/scripted_dialog_host.h"

namespace {

// The ids the scripted platform files its windows and action queues under; kTestDialog is the 7
// and kStatus the 20 in event strings such as "text:7:20:ready".
constexpr UINT kTestDialog = 7;
constexpr UINT kPlainDialog = 8;  // no system menu
constexpr int kStatus = 20;

// Control order matters to the tests. The two statics share IDC_STATIC, so GetDlgItem(IDC_STATIC)
// finds "first". ScriptedWindow::texts follows this order, which puts "first" at index 2. The
// status static starts disabled.
const DialogTemplate kDialog = {
    kTestDialog,
    true,
    0x0409,
    WS_POPUP | WS_CAPTION | WS_SYSMENU | DS_MODALFRAME | DS_SETFONT,
    0,
    0,
    0,
    200,
    100,
    "Test",
    {9, "新細明體", 0, false, 1},
    {
        {IDOK, ControlClass::kButton, "OK", WS_CHILD | WS_VISIBLE | BS_DEFPUSHBUTTON, 0, 5, 80, 40,
         14},
        {IDCANCEL, ControlClass::kButton, "Cancel", WS_CHILD | WS_VISIBLE, 0, 50, 80, 40, 14},
        {IDC_STATIC, ControlClass::kStatic, "first", WS_CHILD | WS_VISIBLE, 0, 5, 5, 50, 8},
        {IDC_STATIC, ControlClass::kStatic, "second", WS_CHILD | WS_VISIBLE, 0, 5, 20, 50, 8},
        {kStatus, ControlClass::kStatic, "status", WS_CHILD | WS_VISIBLE | WS_DISABLED, 0, 5, 35,
         50, 8},
    },
};
// A template without WS_SYSMENU and without controls. It shows that such a dialog has no system
// menu.
const DialogTemplate kPlain = {kPlainDialog,
                               false,
                               0x0409,
                               WS_POPUP | DS_SETFONT,
                               0,
                               0,
                               0,
                               50,
                               50,
                               "Plain",
                               {8, "MS Shell Dlg", 0, false, 1},
                               {}};
// Only these two templates are registered, so any other id, such as 99, has no template.
const ResourceTable kResources = {{&kDialog, &kPlain}, {}, {}, nullptr};

// A dialog that writes down what reached its handlers.
class TestDialog : public CDialog {
  public:
    explicit TestDialog(UINT id = kTestDialog) : CDialog(id) {}
    // The base runs first, then the log entry, then the test's hook. A hook therefore sees the
    // controls already made, and it can change their texts or end the dialog before it is shown.
    BOOL OnInitDialog() override {
        CDialog::OnInitDialog();
        log.push_back("init");
        if (onInit) onInit(*this);
        return TRUE;
    }
    // Every system command is logged before it reaches the framework. With keepOpen set, the base
    // is skipped, so the close box does not end the dialog.
    void OnSysCommand(UINT id, LPARAM lParam) override {
        log.push_back("syscommand:" + std::to_string(id));
        if (!keepOpen) CDialog::OnSysCommand(id, lParam);
    }
    // This is the only drawing the scripted window keeps. FillSolidRect takes left, top, width and
    // height, so (1, 2, 3, 4) is recorded as the rectangle {1, 2, 4, 6}.
    void OnPaint() override {
        CPaintDC dc(this);
        dc.FillSolidRect(1, 2, 3, 4, RGB(10, 20, 30));
    }
    // A CPaintDC made outside OnPaint. With no paint under way its fill is dropped, and with no
    // window at all it does nothing.
    void Fill() {  // outside of painting
        CPaintDC dc(this);
        dc.FillSolidRect(0, 0, 5, 5, RGB(1, 1, 1));
    }
    std::vector<std::string> log;
    std::function<void(TestDialog&)> onInit;
    bool keepOpen = false;
};

class Mfc : public ::testing::Test {
  protected:
    // Installs the test resources and the scripted platform for each test. TearDown removes both,
    // so no window system is left behind for the next test.
    void SetUp() override {
        AfxSetResources(&kResources);
        SetDialogPlatform(&dialogs);
    }
    void TearDown() override {
        SetDialogPlatform(nullptr);
        AfxSetResources(nullptr);
    }
    // Queues one scripted user action for kTestDialog. The actions run in the order queued while
    // the dialog is modal.
    void Then(ScriptedDialogPlatform::Action action) {
        dialogs.userActions[kTestDialog].push_back(std::move(action));
    }

    // Declared before dialogs because the scripted platform takes this vector when it is
    // constructed and writes its events into it.
    std::vector<std::string> events;
    ScriptedDialogPlatform dialogs{events};
};

TEST_F(Mfc, InitRunsBeforeTheWindowIsShownAndTheButtonsEndTheDialog) {
    struct Way {
        std::function<void(ScriptedDialogHost&)> act;
        int result;
        std::vector<std::string> log;
    };
    // Each way of ending the dialog, with its DoModal result and what reached the handlers. Escape
    // goes straight to cancelling, so only the close box is logged as a system command.
    const Way ways[] = {
        {[](ScriptedDialogHost& host) { host.Click(IDOK); }, IDOK, {"init"}},
        {[](ScriptedDialogHost& host) { host.Click(IDCANCEL); }, IDCANCEL, {"init"}},
        {[](ScriptedDialogHost& host) { host.Escape(); }, IDCANCEL, {"init"}},
        // The close box is a system command, so it passes the dialog's own handler first.
        {[](ScriptedDialogHost& host) { host.CloseBox(); }, IDCANCEL, {"init", "syscommand:61536"}},
    };
    for (const Way& way : ways) {
        // events is shared across rounds of the loop, so it is cleared to keep the first entries
        // for this round.
        events.clear();
        TestDialog dialog;
        dialog.onInit = [](TestDialog& d) { d.GetDlgItem(kStatus)->SetWindowText("ready"); };
        Then(way.act);
        EXPECT_EQ(dialog.DoModal(), way.result);
        EXPECT_EQ(dialog.log, way.log);
        // The text set in OnInitDialog reaches the window before the window is shown: "text" comes
        // first, "shown" second.
        EXPECT_EQ(events.front(), "text:7:20:ready");
        EXPECT_EQ(events[1], "shown:7");
    }
}

// keepOpen swallows the close command, so the first action leaves the dialog open and the second,
// OK, ends it.
TEST_F(Mfc, DialogThatKeepsItsCloseCommandStaysOpen) {
    TestDialog dialog;
    dialog.keepOpen = true;
    Then([](ScriptedDialogHost& host) { host.CloseBox(); });
    Then([](ScriptedDialogHost& host) { host.Click(IDOK); });
    EXPECT_EQ(dialog.DoModal(), IDOK);
}

// EndDialog inside OnInitDialog ends the run with its code before anything is shown. The only
// event is the end.
TEST_F(Mfc, EndDialogDuringInitEndsWithoutShowing) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) { d.EndDialog(42); };
    EXPECT_EQ(dialog.DoModal(), 42);
    EXPECT_EQ(events, (std::vector<std::string>{"ended:7:42"}));
}

// An id with no template and a missing platform each make DoModal answer -1. In the second case
// OnInitDialog never runs.
TEST_F(Mfc, DoModalWithoutTemplateOrWindowSystemAnswersMinusOne) {
    TestDialog missing(99);
    EXPECT_EQ(missing.DoModal(), -1);
    SetDialogPlatform(nullptr);
    TestDialog dialog;
    EXPECT_EQ(dialog.DoModal(), -1);
    EXPECT_TRUE(dialog.log.empty());
}

TEST_F(Mfc, ControlsByIdTextsAndEnabledStates) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) {
        // The first control with a shared id, in template order.
        d.GetDlgItem(IDC_STATIC)->SetWindowText("changed\nnew line");
        CString text;
        d.GetDlgItem(IDC_STATIC)->GetWindowText(text);
        EXPECT_EQ(std::string(text.GetString()), "changed\nnew line");
        EXPECT_EQ(d.GetDlgItem(12345), nullptr);
        EXPECT_FALSE(d.GetDlgItem(kStatus)->IsWindowEnabled());
        EXPECT_TRUE(d.GetDlgItem(kStatus)->EnableWindow(TRUE));  // it was disabled
        EXPECT_FALSE(d.GetDlgItem(IDOK)->EnableWindow(FALSE));   // it was enabled
        d.SetWindowText("New title");
    };
    // IDOK was disabled in OnInitDialog, so this click is refused and recorded as
    // "click-refused:1". Only Cancel then ends the dialog.
    Then([](ScriptedDialogHost& host) { host.Click(IDOK); });  // refused: disabled
    Then([](ScriptedDialogHost& host) { host.Click(IDCANCEL); });
    EXPECT_EQ(dialog.DoModal(), IDCANCEL);
    ScriptedWindow& window = dialogs.Window(kTestDialog);
    // texts[2] and texts[3] are the two IDC_STATIC controls in template order, and only the first
    // one changed.
    EXPECT_EQ(window.texts[2], "changed\nnew line");
    EXPECT_EQ(window.texts[3], "second");
    EXPECT_TRUE(window.Enabled(kStatus));
    EXPECT_FALSE(window.Enabled(IDOK));
    EXPECT_EQ(window.title, "New title");
    EXPECT_NE(std::find(events.begin(), events.end(), "click-refused:1"), events.end());
}

TEST_F(Mfc, WindowWithoutDialogDoesNothing) {
    // Before DoModal there is no window. Lookups give null, MessageBox answers 0, and the setters
    // and the fill have no effect.
    TestDialog dialog;  // never run
    EXPECT_EQ(dialog.GetDlgItem(IDOK), nullptr);
    EXPECT_EQ(dialog.GetSystemMenu(FALSE), nullptr);
    EXPECT_EQ(dialog.MessageBox("text"), 0);
    dialog.SetWindowText("nothing");
    dialog.Fill();
    EXPECT_FALSE(dialog.IsWindowEnabled());
}

TEST_F(Mfc, MessageBoxOwnedByTheDialog) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) {
        d.MessageBox("no caption");
        d.MessageBox("with caption", "Caption", MB_YESNO);
    };
    dialog.DoModal();
    // A box without caption is recorded with "(null)" as its caption and MB_OK as the default
    // type.
    EXPECT_EQ(dialogs.boxes, (std::vector<BoxCall>{{"no caption", "(null)", MB_OK},
                                                   {"with caption", "Caption", MB_YESNO}}));
}

TEST_F(Mfc, SystemMenuItemsReachOnSysCommandOtherCommandsTheWindowSystem) {
    TestDialog dialog;
    dialog.onInit = [](TestDialog& d) {
        // The menu exists because the template has WS_SYSMENU. Each call returns the same pointer,
        // and asking with TRUE gives null.
        CMenu* menu = d.GetSystemMenu(FALSE);
        ASSERT_NE(menu, nullptr);
        EXPECT_EQ(d.GetSystemMenu(FALSE), menu);
        EXPECT_EQ(d.GetSystemMenu(TRUE), nullptr);
        menu->AppendMenu(MF_SEPARATOR);
        menu->AppendMenu(MF_STRING, 0x0010, "&About");
    };
    Then([](ScriptedDialogHost& host) { host.ChooseMenu(0x0010); });
    // A command with low bits set. OnSysCommand sees it unchanged, as 61474.
    Then([](ScriptedDialogHost& host) { host.ChooseMenu(SC_MINIMIZE + 2); });
    Then([](ScriptedDialogHost& host) { host.Click(IDOK); });
    dialog.DoModal();
    ScriptedWindow& window = dialogs.Window(kTestDialog);
    EXPECT_EQ(window.menu, (std::vector<ScriptedWindow::MenuEntry>{{MF_SEPARATOR, 0, ""},
                                                                   {MF_STRING, 0x0010, "&About"}}));
    // The custom id 0x0010 arrives as 16. Both commands also go on to the default handling,
    // because keepOpen is false.
    EXPECT_EQ(dialog.log, (std::vector<std::string>{"init", "syscommand:16", "syscommand:61474"}));
    // The framework's handling drops the system's four low bits.
    EXPECT_EQ(window.defaultSystemCommands, (std::vector<UINT>{0x0010, SC_MINIMIZE}));

    // Then queues only for kTestDialog, so the plain dialog's actions are set under its own id.
    TestDialog plain(kPlainDialog);
    plain.onInit = [](TestDialog& d) { EXPECT_EQ(d.GetSystemMenu(FALSE), nullptr); };
    dialogs.userActions[kPlainDialog] = {[](ScriptedDialogHost& host) { host.Escape(); }};
    plain.DoModal();
}

TEST_F(Mfc, IconsAndPainting) {
    // Icons without data; the tests compare only their pointers.
    const IconResource big{1, {}};
    const IconResource small{2, {}};
    TestDialog dialog;
    dialog.onInit = [&](TestDialog& d) {
        // SetIcon answers the icon that held that slot before, which is null the first time. After
        // small is set as the big icon too, both slots hold small.
        EXPECT_EQ(d.SetIcon(&big, TRUE), nullptr);
        EXPECT_EQ(d.SetIcon(&small, FALSE), nullptr);
        EXPECT_EQ(d.SetIcon(&small, TRUE), &big);
        EXPECT_EQ(d.GetIcon(FALSE), &small);
        d.Fill();  // not painting: lost
    };
    // The paint request runs OnPaint, and its one fill is the only one recorded. The fill made
    // during OnInitDialog was outside painting.
    Then([](ScriptedDialogHost& host) { host.Paint(100, 50); });
    Then([](ScriptedDialogHost& host) { host.Click(IDOK); });
    dialog.DoModal();
    ScriptedWindow& window = dialogs.Window(kTestDialog);
    EXPECT_EQ(window.bigIcon, &small);
    EXPECT_EQ(window.smallIcon, &small);
    EXPECT_EQ(window.fills, (std::vector<ScriptedWindow::Fill>{{{1, 2, 4, 6}, RGB(10, 20, 30)}}));
}

TEST_F(Mfc, FileDialogAsksTheWindowSystemWithTheParsedFilters) {
    // The answers are used in order. The first dialog gets the path. The second gets none, which
    // DoModal turns into IDCANCEL with an empty path.
    dialogs.fileAnswers = {"/tmp/fw.pak", std::nullopt};
    CFileDialog chosen(TRUE, "", "", OFN_HIDEREADONLY, "Packages (*.pak)|*.pak||");
    EXPECT_EQ(chosen.DoModal(), IDOK);
    EXPECT_EQ(std::string(chosen.GetPathName().GetString()), "/tmp/fw.pak");
    CFileDialog cancelled(TRUE);
    EXPECT_EQ(cancelled.DoModal(), IDCANCEL);
    EXPECT_TRUE(cancelled.GetPathName().IsEmpty());
    ASSERT_EQ(dialogs.fileRequests.size(), 2u);
    // The filter text reaches the platform already parsed. A dialog made without filter text sends
    // an empty list.
    EXPECT_EQ(dialogs.fileRequests[0].filters,
              (std::vector<FileFilter>{{"Packages (*.pak)", {"*.pak"}}}));
    EXPECT_EQ(dialogs.fileRequests[0].flags, OFN_HIDEREADONLY);
    EXPECT_TRUE(dialogs.fileRequests[1].filters.empty());
    // Without a platform the file dialog answers IDCANCEL, not the -1 that CDialog gives.
    SetDialogPlatform(nullptr);
    EXPECT_EQ(CFileDialog(TRUE).DoModal(), IDCANCEL);
}

TEST_F(Mfc, RowChooserAsksTheWindowSystemAndAnswersTheRowPicked) {
    dialogs.rowAnswers = {1, std::nullopt, 5};  // then none: OK on the first row
    CRowChooser chooser("Choose", "Pick one.", {"Model", "Serial"});
    chooser.AddRow({"A", "1"});
    chooser.AddRow({"B"});  // a short row is padded to the columns
    // The first answer, 1, is within the two rows, so that row is chosen.
    EXPECT_EQ(chooser.DoModal(), IDOK);
    EXPECT_EQ(chooser.GetChosenRow(), 1);
    EXPECT_EQ(
        dialogs.rowRequests.back(),
        (RowChoiceRequest{"Choose", "Pick one.", {"Model", "Serial"}, {{"A", "1"}, {"B", ""}}}));
    // The second answer is none, so DoModal gives IDCANCEL and the chosen row goes back to -1.
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
    EXPECT_EQ(chooser.GetChosenRow(), -1);
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);  // a row that is not there is no choice
    EXPECT_EQ(chooser.GetChosenRow(), -1);
    // With no rows, DoModal answers IDCANCEL without asking, so the count of requests stays at
    // three.
    CRowChooser empty("Choose", "Pick one.", {"Model"});
    EXPECT_EQ(empty.DoModal(), IDCANCEL);
    EXPECT_EQ(dialogs.rowRequests.size(), 3u);  // nothing to choose from shows nothing
    // With the answers used up, the script takes row 0.
    EXPECT_EQ(chooser.DoModal(), IDOK);
    EXPECT_EQ(chooser.GetChosenRow(), 0);
    SetDialogPlatform(nullptr);
    EXPECT_EQ(chooser.DoModal(), IDCANCEL);
}

// Timers tick on the clock while the dialog is open, and a tick that comes due while the
// dialog's handler still runs is left out.
TEST_F(Mfc, TimersTickOnTheClockUntilKilled) {
    // The manual clock moves only when told, so the tick times are exact. SetClock makes
    // CurrentClock answer it until it is reset at the end.
    ManualClock clock;
    SetClock(&clock);
    struct Ticking : TestDialog {
        void OnTimer(UINT_PTR id) override {
            log.push_back("tick:" + std::to_string(id) + "@" +
                          std::to_string(CurrentClock().NowMs()));
            // Worked through: the tick at 2000 sleeps until 4500. The ticks due at 3000 and 4000
            // fall within the handler and are dropped. The next tick is at 5000, and the one at
            // 6000 kills the timer.
            if (CurrentClock().NowMs() == 2000) CurrentClock().SleepMs(2500);  // a long handler
            if (CurrentClock().NowMs() >= 6000) KillTimer(id);
        }
    } dialog;
    dialog.onInit = [](TestDialog& d) { d.SetTimer(4, 1000); };
    // One action moves the clock by 10000 ms, and the ticks come during it. With no action left,
    // the dialog then gets the close command, the log's last entry.
    Then([](ScriptedDialogHost& host) { host.Elapse(10000); });
    dialog.DoModal();
    EXPECT_EQ(dialog.log,
              (std::vector<std::string>{"init", "tick:4@1000", "tick:4@2000", "tick:4@5000",
                                        "tick:4@6000", "syscommand:61536"}));
    // The clock ends at 10000 even though the handler slept, so the sleep counts within the
    // elapsed time.
    EXPECT_EQ(clock.NowMs(), 10000u);
    SetClock(nullptr);
}

TEST(FileFilter, BarSeparatedTextToEntries) {
    // Each case is a bar-separated text of descriptions and patterns, with the entries it parses
    // to.
    struct Case {
        const char* text;
        std::vector<FileFilter> filters;
    };
    const Case cases[] = {
        {"VUZ Erorad Files (*.pak;*.bin)|*.pak;*.bin|Tessal Binary Files(*.bin)|*.bin||",
         {{"VUZ Erorad Files (*.pak;*.bin)", {"*.pak", "*.bin"}},
          {"Tessal Binary Files(*.bin)", {"*.bin"}}}},
        {"All|*.*", {{"All", {"*.*"}}}},               // no closing bars
        {"A|*.a||B|*.b||", {{"A", {"*.a"}}}},          // the doubled bar ends the list
        {"A| *.a ; ;*.b |", {{"A", {"*.a", "*.b"}}}},  // blanks and empty patterns
        {"A||B|*.b||", {}},                            // an entry without patterns
        {"A", {}},
        {"", {}},
        {nullptr, {}},
    };
    // A null text parses like an empty one, to no entries.
    for (const Case& c : cases)
        EXPECT_EQ(ParseFilterText(c.text), c.filters) << (c.text ? c.text : "null");
}

// ToNameFilter adds the patterns, space-separated, in a new pair of parentheses, even when the
// description already ends in its own.
TEST(FileFilter, NameFilterPutsThePatternsInTheLastParentheses) {
    EXPECT_EQ(ToNameFilter({"VUZ Erorad Files (*.pak;*.bin)", {"*.pak", "*.bin"}}),
              "VUZ Erorad Files (*.pak;*.bin) (*.pak *.bin)");
    EXPECT_EQ(ToNameFilter({"Tessal Binary Files(*.bin)", {"*.bin"}}),
              "Tessal Binary Files(*.bin) (*.bin)");
}

TEST(DialogUnits, BaseUnitsAndConversion) {
    // The average letter width, rounded: 6.0, 6.48 and 6.98 pixels.
    EXPECT_EQ(BaseUnitsFromMetrics(312, 12), (DialogBaseUnits{6, 12}));
    EXPECT_EQ(BaseUnitsFromMetrics(337, 15), (DialogBaseUnits{6, 15}));
    EXPECT_EQ(BaseUnitsFromMetrics(363, 16), (DialogBaseUnits{7, 16}));

    // The main dialog and its "Select" button at 6 × 12: halves round away from zero.
    EXPECT_EQ(DialogUnitsToPixels(0, 0, 320, 137, {6, 12}), (RECT{0, 0, 480, 206}));
    // Right and bottom come from x + cx and y + cy. So 7 × 6 / 4 = 10.5 → 11, (7 + 68) × 6 / 4 =
    // 112.5 → 113, and (116 + 14) × 12 / 8 = 195.
    EXPECT_EQ(DialogUnitsToPixels(7, 116, 68, 14, {6, 12}), (RECT{11, 174, 113, 195}));
    // At 7 × 15: 7 × 7 / 4 = 12.25 → 12, 313 × 7 / 4 = 547.75 → 548, and 110 × 15 / 8 = 206.25 →
    // 206.
    EXPECT_EQ(DialogUnitsToPixels(7, 7, 306, 103, {7, 15}), (RECT{12, 13, 548, 206}));
    // -7.5 rounds away from zero to -8, and a zero divisor answers -1.
    EXPECT_EQ(MulDiv(-5, 3, 2), -8);
    EXPECT_EQ(MulDiv(5, 3, 0), -1);
}

// Each AfxRunApp calls InitInstance again. When it answers FALSE, AfxRunApp returns ExitInstance's
// 3; when it answers TRUE, Run's 7.
TEST(WinApp, StartsOnceAndEndsWhenInitInstanceSaysFalse) {
    struct App : CWinApp {
        BOOL InitInstance() override {
            ++inits;
            return answer;
        }
        int Run() override { return 7; }
        int ExitInstance() override { return 3; }
        BOOL answer = FALSE;
        int inits = 0;
    };
    App app;
    // Constructing the app is enough for AfxGetApp to find it.
    EXPECT_EQ(AfxGetApp(), &app);
    EXPECT_STREQ(app.m_pszAppName, "Tessal_update");
    EXPECT_EQ(AfxRunApp(app), 3);
    app.answer = TRUE;
    EXPECT_EQ(AfxRunApp(app), 7);
    EXPECT_EQ(app.inits, 2);
}

}  // namespace
