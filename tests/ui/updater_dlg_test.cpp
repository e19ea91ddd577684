// The main dialog: start-up detection and its end states, system menu, icons, painting,
// the About box, and the application around it.
#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <optional>

#include "core/device_facade.h"
#include "state/updater_state.h"
#include "tests/support/ui_texts.h"
#include "tests/ui/dialog_fixture.h"

namespace {

// Without a meter the window says that it waits for one.
constexpr const char* kWaiting = "Waiting for a meter: connect it with its USB cable.";
// The second question, asked when the meter is still in update mode after the restart; rows
// compare it byte for byte, so the space after the line break counts.
constexpr const char* kStillUpdate =
    "There is still an \"Update Mode\" message.\n Do you want to update the firmware?\n";
// The warning box expected when no instrument answers at start-up, compared by text, caption and
// icon with the boxes that were recorded.
const BoxCall kNoDevice{"Can not find USBTMC device!\n", "VuzErorad", MB_ICONWARNING};

// Default settings: the meter answers in normal mode and needs no restart.
MeterSettings Normal() {
    return MeterSettings{};
}

// The meter first identifies itself in update mode, which the rows show leads to the restart
// question.
MeterSettings InUpdateMode() {
    MeterSettings settings;
    settings.startInUpdateMode = true;
    return settings;
}

// Replaces the meter's identification reply, so the rows can show which replies count as update
// mode: "update" in the first field does not, while "WDL" in the model field takes the restart
// path.
MeterSettings WithReply(const char* reply) {
    MeterSettings settings;
    settings.normalReply = reply;
    return settings;
}

// A kNoInstrument fault makes the connect fail; the rows expect the kNoDevice box and the report
// "NO".
MeterSettings Absent() {
    MeterSettings settings;
    settings.faults.push_back({FaultKind::kNoInstrument});
    return settings;
}

// The expected device report is the identification reply followed by a vid/pid line.
const char* kNormalReport = "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";
const char* kUpdateReport = "Tessal,TDM-3065 update,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";

// One start-up scenario: the meter, the answers given to the boxes, and every state the run must
// end in; `name` becomes the test's name.
struct StartCase {
    const char* name;
    MeterSettings meter;
    std::optional<MeterSettings> afterRestart;  // the meter back on the bus after the question
    std::vector<int> answers;                   // to the owner-less boxes, in turn
    std::vector<BoxCall> boxes;
    std::string status;
    bool selectEnabled;
    std::string report;
    std::vector<DWORD> sleeps;
};

// The waits of one connect that finds a meter. The "no meter" row stops after 3000 and 1000, so
// the trailing 100 comes only once a meter has answered.
const std::vector<DWORD> kOneConnect = {3000, 1000, 100};
// Two full connects in a row: the first one before the restart question and the second one after
// it.
const std::vector<DWORD> kRestartPath = {3000, 1000, 100, 3000, 1000, 100};
// After the connect's own wait, the chosen meter is looked for again every 250 ms for 10 s.
const std::vector<DWORD> kRestartToNothing = [] {
    // The second connect finds nothing, so, as in the "no meter" row, no 100 follows its 3000 and
    // 1000.
    std::vector<DWORD> sleeps = {3000, 1000, 100, 3000, 1000};
    // 40 waits of 250 ms give the 10 s of searching.
    sleeps.insert(sleeps.end(), 40, 250);
    return sleeps;
}();
// The warning names the serial number read on the first connect, TS000001 in every row that uses
// it.
const BoxCall kChosenMeterGone{
    "Can not find USBTMC device!\nThe meter with serial number TS000001 did not come back.\n",
    "VuzErorad", MB_ICONWARNING};

// The rows cover the normal meter, no meter, two replies that do or don't count as update mode,
// and every answer to the restart and still-update questions.
std::vector<StartCase> StartCases() {
    return {
        {"normal meter",
         Normal(),
         std::nullopt,
         {},
         {},
         kReadyText,
         true,
         kNormalReport,
         kOneConnect},
        {"no meter", Absent(), std::nullopt, {}, {kNoDevice}, kWaiting, false, "NO", {3000, 1000}},
        {"update at index 0 is no update mode",
         WithReply("update,TDM-3065,TS000001,01.20-05-01\n"),
         std::nullopt,
         {},
         {},
         kReadyText,
         true,
         "update,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31",
         kOneConnect},
        {"WDL takes the restart path; restarted into normal mode",
         WithReply("Tessal,TDM-3065 WDL,TS000001,01.20-05-01\n"),
         Normal(),
         {IDYES},
         {{kRestartQuestion, "update", MB_YESNO}},
         kReadyText,
         true,
         kNormalReport,
         kRestartPath},
        {"restart answered No",
         InUpdateMode(),
         Normal(),
         {IDNO},
         {{kRestartQuestion, "update", MB_YESNO}},
         "",
         false,
         kNormalReport,
         kRestartPath},
        {"restarted into normal mode",
         InUpdateMode(),
         Normal(),
         {IDYES},
         {{kRestartQuestion, "update", MB_YESNO}},
         kReadyText,
         true,
         kNormalReport,
         kRestartPath},
        {"still in update mode, update anyway",
         InUpdateMode(),
         std::nullopt,
         {IDYES, IDYES},
         {{kRestartQuestion, "update", MB_YESNO}, {kStillUpdate, "update", MB_YESNO}},
         kReadyText,
         true,
         kUpdateReport,
         kRestartPath},
        {"still in update mode, declined",
         InUpdateMode(),
         std::nullopt,
         {IDYES, IDNO},
         {{kRestartQuestion, "update", MB_YESNO}, {kStillUpdate, "update", MB_YESNO}},
         "",
         false,
         kUpdateReport,
         kRestartPath},
        {"meter gone after the restart",
         InUpdateMode(),
         Absent(),
         {IDYES},
         {{kRestartQuestion, "update", MB_YESNO}, kChosenMeterGone},
         kWaiting,
         false,
         "NO",
         kRestartToNothing},
    };
}

// gtest prints a parameter with this overload in failure messages; only the row's name is printed.
void PrintTo(const StartCase& c, std::ostream* os) {
    *os << c.name;
}

class StartUp : public DialogFixture, public ::testing::WithParamInterface<StartCase> {};

TEST_P(StartUp, EndsInItsStateBeforeTheDialogIsShown) {
    const StartCase& c = GetParam();
    // Meter, restart behaviour and box answers are all set before RunApp, because detection runs
    // before the dialog is shown.
    UseMeter(c.meter);
    if (c.afterRestart) RestartMeterTo(*c.afterRestart);
    // Answers are used in turn, one for each owner-less box; a row with too few would leave a
    // question without its scripted answer.
    windows.answers.assign(c.answers.begin(), c.answers.end());

    RunApp();

    EXPECT_EQ(windows.boxes, c.boxes);
    EXPECT_EQ(Status(), c.status);
    // IDOK is the select button; it is enabled only in the rows that end ready.
    EXPECT_EQ(Main().Enabled(IDOK), c.selectEnabled);
    EXPECT_EQ(std::string(g_deviceReport.GetString()), c.report);
    EXPECT_EQ(windows.sleeps, c.sleeps);
    // Every wait, question and text came before the window was first shown.
    auto shown = std::find(windows.events.begin(), windows.events.end(), "shown:102");
    // ASSERT rather than EXPECT, so the loop below never starts from the end iterator when the
    // dialog was never shown.
    ASSERT_NE(shown, windows.events.end());
    // The scan starts at the "shown" event itself; rfind(prefix, 0) == 0 means that the event
    // begins with that prefix.
    for (auto it = shown; it != windows.events.end(); ++it)
        for (const char* early : {"sleep:", "box:", "text:", "enable:"})
            EXPECT_NE(it->rfind(early, 0), 0u) << *it << " after the dialog was shown";
}

// gtest allows only letters, digits and underscores in parameter names, so every other character
// becomes '_' ("no meter" gives "no_meter"); the cast keeps isalnum away from negative char
// values.
INSTANTIATE_TEST_SUITE_P(MainDialog, StartUp, ::testing::ValuesIn(StartCases()),
                         [](const auto& row) {
                             std::string name;
                             for (char ch : std::string(row.param.name))
                                 name += std::isalnum(static_cast<unsigned char>(ch)) ? ch : '_';
                             return name;
                         });

using MainDialog = DialogFixture;

// Answering No to the restart question still closes the link twice and connects a second time.
TEST_F(MainDialog, RestartPathClosesTheLinkTwiceAndConnectsAgainWhateverTheAnswer) {
    UseMeter(InUpdateMode());
    windows.answers = {IDNO};
    RunApp();
    std::string out = console.output;
    size_t closes = 0;
    // Each match moves the search one byte on; the pattern can't overlap itself, so every close is
    // counted once.
    for (size_t at = 0; (at = out.find("close usbtmc\n", at)) != std::string::npos; at += 1)
        ++closes;
    EXPECT_EQ(closes, 2u);
    EXPECT_EQ(Meter().Connections(), 2);
}

TEST_F(MainDialog, AboutItemIconsAndDragIcon) {
    // Scripted actions run in turn while the dialog with that resource id is open.
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[](ScriptedDialogHost& host) {
        HICON dragged = reinterpret_cast<HICON>(host.Send(WM_QUERYDRAGICON));
        EXPECT_EQ(dragged, AfxFindIcon(IDR_MAINFRAME));
    }};
    RunApp();
    // The system menu gets a separator and then the About item with command id 0x0010.
    std::vector<ScriptedWindow::MenuEntry> menu = {
        {MF_SEPARATOR, 0, ""}, {MF_STRING, 0x0010, "關於 Tessal_update(&A)..."}};
    EXPECT_EQ(Main().menu, menu);
    ASSERT_NE(Main().bigIcon, nullptr);
    EXPECT_EQ(Main().bigIcon, AfxFindIcon(IDR_MAINFRAME));
    EXPECT_EQ(Main().smallIcon, Main().bigIcon);
    // The single icon handle is used as both the big and the small icon, and it holds a 32-pixel
    // image and a 16-pixel image.
    EXPECT_EQ(Main().bigIcon->images.size(), 2u);
    EXPECT_EQ(Main().bigIcon->images[0].size, 32);
    EXPECT_EQ(Main().bigIcon->images[1].size, 16);
}

// 0x0010..0x001F open the About box; everything else is the framework's, the close command
// among them, which ends the dialog.
TEST_F(MainDialog, SystemCommandsOfTheAboutItemOpenTheAboutBoxOthersGoToTheFramework) {
    // A system command and whether it must open the About box rather than go to the framework.
    struct Command {
        UINT id;
        bool about;
    };
    // The framework list expected below shows each command arriving with its low four bits
    // cleared: 0x000F arrives as 0x0000, and 0x0013 and 0x001F act as 0x0010.
    const Command commands[] = {{0x0010, true},      {0x0013, true},  {0x001F, true},
                                {0x0000, false},     {0x000F, false}, {0x0020, false},
                                {SC_MINIMIZE, false}};
    // Each action captures its array element by reference; the array outlives RunApp, which runs
    // the actions.
    for (const Command& command : commands)
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG].push_back(
            [&](ScriptedDialogHost& host) { host.ChooseMenu(command.id); });
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG].push_back(
        [](ScriptedDialogHost& host) { host.ChooseMenu(SC_CLOSE); });
    // Runs only if SC_CLOSE failed to end the dialog.
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG].push_back(
        [](ScriptedDialogHost&) { ADD_FAILURE() << "still open after SC_CLOSE"; });

    RunApp();

    // Three, one for each of 0x0010, 0x0013 and 0x001F.
    EXPECT_EQ(dialogs.Count(IDD_ABOUTBOX), 3);
    EXPECT_EQ(Main().defaultSystemCommands,
              (std::vector<UINT>{0x0000, 0x0000, 0x0020, SC_MINIMIZE}));
    EXPECT_TRUE(Main().ended);
    EXPECT_EQ(Main().result, IDCANCEL);
}

// The About box that the system menu opens closes with its own OK button.
TEST_F(MainDialog, AboutBoxEndsWithItsOkButton) {
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.ChooseMenu(0x0010); }};
    dialogs.userActions[IDD_ABOUTBOX] = {[](ScriptedDialogHost& host) { host.Click(IDOK); }};
    RunApp();
    ScriptedWindow& about = dialogs.Window(IDD_ABOUTBOX);
    EXPECT_EQ(about.result, IDOK);
    EXPECT_EQ(about.title, "關於 Tessal_update");
    EXPECT_EQ(about.texts[1], "Tessal_update Version 1.0");
}

TEST_F(MainDialog, ExitEscapeAndCloseBoxEndTheDialogWithCancel) {
    // Each way of ending the dialog is tried in its own InitInstance run.
    const std::function<void(ScriptedDialogHost&)> ways[] = {
        [](ScriptedDialogHost& host) { host.Click(IDCANCEL); },
        [](ScriptedDialogHost& host) { host.Escape(); },
        [](ScriptedDialogHost& host) { host.CloseBox(); },
    };
    for (const auto& way : ways) {
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
            way, [](ScriptedDialogHost&) { ADD_FAILURE() << "still open"; }};
        // InitInstance returns FALSE once the modal dialog has ended and leaves no main window, so
        // the application ends instead of running a message loop.
        EXPECT_EQ(app.InitInstance(), FALSE);
        EXPECT_EQ(Main().result, IDCANCEL);
        EXPECT_EQ(app.m_pMainWnd, nullptr);
        DeviceFacade(kCloseLink);  // the program starts once; here the next run connects anew
    }
}

// Grey g = 255 - floor(1270 i / H) for band i, 10 pixels high, from the top, across the width.
TEST_F(MainDialog, PaintsTheGreyBands) {
    struct PaintCase {
        int height;
        std::vector<int> greys;
    };
    // Bands = ceil(H/10). For H = 95, band 1 gives floor(1270/95) = 13, so 242, and band 9 gives
    // floor(11430/95) = 120, so 135. For H = 11, band 1 gives floor(1270/11) = 115, so 140. A
    // height of zero or below paints nothing.
    const PaintCase cases[] = {
        {95, {255, 242, 229, 215, 202, 189, 175, 162, 149, 135}},
        {10, {255}},
        {11, {255, 140}},
        {1, {255}},
        {0, {}},
        {-5, {}},
    };
    // Each action captures its case by reference; the cases array lives until RunApp below has run
    // them.
    for (const PaintCase& c : cases)
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG].push_back([&](ScriptedDialogHost& host) {
            host.Paint(480, c.height);
            std::vector<ScriptedWindow::Fill> expected;
            for (size_t i = 0; i < c.greys.size(); ++i) {
                // Each band is a full 10 pixels, even past the height: with H = 11 the second band
                // covers 10..20.
                LONG top = static_cast<LONG>(10 * i);
                BYTE g = static_cast<BYTE>(c.greys[i]);
                expected.push_back({{0, top, 480, top + 10}, RGB(g, g, g)});
            }
            EXPECT_EQ(Main().fills, expected) << "height " << c.height;
        });
    RunApp();
}

}  // namespace
