// The update session behind "Select": every outcome with its exact status text and box, the
// checks before anything reaches the meter, the confirmation and the guard against a second
// session.
#include "ui/update_session.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <sstream>

#include "core/update_record.h"
#include "platform/sha256.h"
#include "platform/state_file.h"
#include "state/updater_state.h"
#include "tests/support/ui_texts.h"
#include "tests/support/update_records.h"
#include "tests/ui/dialog_fixture.h"

namespace {

// The identity line and ids shown before the switch to update mode.
constexpr const char* kNormalReport = "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31";
// The connection after the switch: the identify reply of start-up above the resource name.
constexpr const char* kConnection =
    "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D31::TS000001::INSTR";
// Both sides read 01.20-05-01 because the default meter and the standard package carry equal
// versions.
constexpr const char* kConfirmation = "The system version 01.20-05-01 will update to 01.20-05-01";
// The dialog's box when the package's VID or PID does not equal the meter's. The comparison is
// case-sensitive, as the pid_differs_only_in_case row shows.
const BoxCall kIdsDiffer{"The VID and PID is different.", "VuzErorad", MB_OK};
const BoxCall kMeterNewer{"The system version of meter is more advance then the file you select.",
                          "(null)", MB_OK};

// Concatenates the parts in order, so an expected status can be built from named pieces.
std::string Join(std::initializer_list<std::string> parts) {
    std::string text;
    for (const std::string& part : parts) text += part;
    return text;
}

// A default meter with the given version and faults. An empty fault list means the meter behaves
// normally.
MeterSettings MeterWith(std::string version, std::vector<Fault> faults = {}) {
    MeterSettings settings;
    settings.version = std::move(version);
    settings.faults = std::move(faults);
    return settings;
}

class Session : public DialogFixture {
  protected:
    // Starts the dialog on `meter`, presses "Select" once with `file` as the answer of the file
    // dialog, and closes the dialog.
    void PressSelect(const MeterSettings& meter, std::optional<std::string> file) {
        // Mark is set inside the first user action, after start-up's traffic. SentSinceMark
        // therefore sees only what the session sends.
        UseMeter(meter);
        dialogs.fileAnswers = {std::move(file)};
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[this](ScriptedDialogHost& host) {
            Mark();
            host.Click(IDOK);
        }};
        RunApp();
    }

    // The standard recipes unless a test passes edited ones.
    std::string StandardPackage(ImageRecipe main = MainImage(),
                                ImageRecipe second = SecondImage()) {
        return WritePackage(BuildStandardPackage(main, second));
    }

    // The status texts the session showed, in order.
    std::vector<std::string> StatusTexts() const {
        // Only status texts after the window appears count. Start-up's earlier texts are dropped,
        // and substr(12) strips the 12-character prefix "text:102:-1:".
        std::vector<std::string> texts;
        bool session = false;
        for (const std::string& event : windows.events) {
            if (event == "shown:102") session = true;
            if (session && event.rfind("text:102:-1:", 0) == 0) texts.push_back(event.substr(12));
        }
        return texts;
    }

    // True when the message reached the meter after the mark, that is, during the session.
    bool SentAfterStartUp(const std::string& message) const {
        std::vector<std::string> sent = SentSinceMark();
        return std::find(sent.begin(), sent.end(), message) != sent.end();
    }
};

// One row of the outcome table: the meter, how the file answer is produced, the final status, the
// dialog's boxes, and whether the yes/no confirmation came.
struct Outcome {
    const char* name;
    MeterSettings meter;
    std::function<std::optional<std::string>(DialogFixture&)> file;
    std::string status;
    // Boxes recorded in dialogs.boxes. The confirmation is checked separately among windows.boxes.
    std::vector<BoxCall> dialogBoxes;  // owned by the dialog
    bool confirmed;                    // the confirmation was asked
};

// Prints only the row's name, so gtest messages show it instead of the struct's bytes.
void PrintTo(const Outcome& c, std::ostream* os) {
    *os << c.name;
}

class SessionOutcome : public Session, public ::testing::WithParamInterface<Outcome> {};

// The standard package written to the fixture folder, for rows that need no edits.
std::optional<std::string> Std(DialogFixture& test) {
    return test.WritePackage(
        BuildStandardPackage(DialogFixture::MainImage(), DialogFixture::SecondImage()));
}

std::vector<Outcome> Outcomes() {
    // Turns an edit of the two recipes into a file function. The function edits fresh copies of
    // the standard recipes, then builds and writes the package.
    auto with = [](auto change) {
        return [change](DialogFixture& test) -> std::optional<std::string> {
            ImageRecipe main = DialogFixture::MainImage();
            ImageRecipe second = DialogFixture::SecondImage();
            change(main, second);
            return test.WritePackage(BuildStandardPackage(main, second));
        };
    };
    const std::string loadFail = "The update is fail.\nPlease update again.\n";
    return {
        {"file_dialog_cancelled",
         MeterSettings{},
         [](DialogFixture&) -> std::optional<std::string> { return std::nullopt; },
         kReadyText,
         {},
         false},
        {"package_cannot_be_opened",
         MeterSettings{},
         [](DialogFixture& test) -> std::optional<std::string> {
             // Never written, so opening it fails with the first open error.
             return test.Folder() + "/missing.pak";
         },
         "The first file open fail\nPlease update again.",
         {},
         false},
        {"second_image_cut_short",
         MeterSettings{},
         [](DialogFixture& test) -> std::optional<std::string> {
             // Dropping the last 100 bytes leaves the first image intact but the second short,
             // which gives the second open error.
             Bytes package =
                 BuildStandardPackage(DialogFixture::MainImage(), DialogFixture::SecondImage());
             package.resize(package.size() - 100);
             return test.WritePackage(package);
         },
         "The second file open fail\nPlease update again.",
         {},
         false},
        {"vid_differs",
         MeterSettings{},
         with([](ImageRecipe& main, ImageRecipe& second) { main.vid = second.vid = "0x5454"; }),
         kReadyText,
         {kIdsDiffer},
         false},
        {"pid_differs_only_in_case",
         MeterSettings{},
         with([](ImageRecipe& main, ImageRecipe& second) { main.pid = second.pid = "0x4d31"; }),
         kReadyText,
         {kIdsDiffer},
         false},
        {"meter_main_version_newer",
         MeterWith("01.29-05-01"),
         with([](ImageRecipe& main, ImageRecipe&) { main.version = "01.25"; }),
         kReadyText,
         {kMeterNewer},
         false},
        {"meter_second_controller_newer",
         MeterWith("01.20-07-01"),
         with([](ImageRecipe& main, ImageRecipe&) { main.version = "01.30"; }),
         kReadyText,
         {kMeterNewer},
         false},
        {"switch_to_update_mode_fails",
         MeterWith("01.20-05-01", {{FaultKind::kStaysNormal}}),
         Std,
         Join({kConnection, "\nupdate fail.\nPlease restart the procedure."}),
         {},
         true},
        {"image_1_fails",
         MeterWith("01.20-05-01", {{FaultKind::kEraseBitClear, 2}}),
         Std,
         Join({kConnection, "\n\n", "The first file load fail.\n", loadFail}),
         {},
         true},
        {"image_2_fails",
         MeterWith("01.20-05-01", {{FaultKind::kEraseBitClear, 0}}),
         Std,
         Join({kConnection, "\n\n", "The first file load complete.\n",
               "The second file load fail.\n", loadFail}),
         {},
         true},
        {"success_with_equal_versions",
         MeterSettings{},
         Std,
         Join({kConnection, "\n\n", kSuccessTail}),
         {},
         true},
    };
}

// Checks every row the same way: status, the dialog's boxes, the confirmation, whether syst:update
// was sent, the button, and the record.
TEST_P(SessionOutcome, EndsWithItsStatusAndBox) {
    const Outcome& c = GetParam();
    // The file function runs first, so the package exists before the dialog starts.
    PressSelect(c.meter, c.file(*this));

    EXPECT_EQ(Status(), c.status);
    EXPECT_EQ(dialogs.boxes, c.dialogBoxes);
    std::vector<BoxCall> questions;
    if (c.confirmed) questions.push_back({kConfirmation, "update", MB_YESNO});
    std::vector<BoxCall> asked;
    // Only yes/no boxes count as questions. The dialog's MB_OK boxes are checked above.
    for (const BoxCall& box : windows.boxes)
        if (box.style == MB_YESNO) asked.push_back(box);
    EXPECT_EQ(asked, questions);
    // Nothing reaches the meter before the checks and the confirmation have passed.
    EXPECT_EQ(SentAfterStartUp("syst:update\n"), c.confirmed);
    // Every outcome leaves Select enabled.
    EXPECT_TRUE(Main().Enabled(IDOK));

    // Every session with a package chosen leaves one record that ends with what the user saw.
    std::vector<std::string> records = UpdateRecords();
    // A cancelled file dialog writes no record, so there is nothing further to check.
    if (std::string(c.name) == "file_dialog_cancelled") {
        EXPECT_TRUE(records.empty());
        return;
    }
    ASSERT_EQ(records.size(), 1u);
    // The record ends with the box text when a box was shown, else with the status.
    std::string outcome = c.dialogBoxes.empty() ? c.status : c.dialogBoxes[0].text;
    std::string last = " outcome: " + AsInRecord(outcome) + "\n";
    // The size test comes first. A record shorter than the expected ending would make compare's
    // start position wrap around and throw.
    EXPECT_TRUE(records[0].size() > last.size() &&
                records[0].compare(records[0].size() - last.size(), last.size(), last) == 0)
        << records[0];
}

// Each instance is named after its row.
INSTANTIATE_TEST_SUITE_P(UpdateSession, SessionOutcome, ::testing::ValuesIn(Outcomes()),
                         [](const auto& row) { return std::string(row.param.name); });

TEST_F(Session, SuccessShowsEachStepWhileItRunsAndProgramsBothImages) {
    PressSelect(MeterSettings{}, StandardPackage());

    // Each status after the switch starts with the connection.
    std::string d = kConnection;
    // Before the switch the status shows the normal report and start update... Later texts grow
    // one stage line at a time.
    EXPECT_EQ(StatusTexts(),
              (std::vector<std::string>{
                  std::string(kNormalReport) + "\nstart update...",
                  d + "\n\n",
                  d + "\n\nThe first file load complete.\n",
                  d + "\n\nThe first file load complete.\nThe second file load complete.\n",
                  d + "\n\n" + kSuccessTail,
              }));
    // Target 2 holds the main image and is sealed. Target 0 holds the second image.
    EXPECT_EQ(Meter().ProgrammedFlash(2), ExpectedFlash(MainImage()));
    EXPECT_TRUE(Meter().Sealed(2));
    EXPECT_EQ(Meter().ProgrammedFlash(0), ExpectedFlash(SecondImage()));
    EXPECT_TRUE(dialogs.boxes.empty());
}

// The record of a whole update: what was updated with what, what the user agreed to, and the
// protocol log and console lines of every stage, in the order they happened.
TEST_F(Session, SuccessLeavesARecordOfTheWholeUpdate) {
    std::string package = StandardPackage();
    PressSelect(MeterSettings{}, package);
    std::vector<std::string> records = UpdateRecords();
    ASSERT_EQ(records.size(), 1u);
    // Past the file name's first 19 characters, the rest is the meter's serial and the extension.
    ASSERT_EQ(FilesIn(UpdateRecordFolder())[0].substr(19), "_TS000001.log");
    const std::string& text = records[0];

    // Rebuilds the same package bytes for the expected digest. This relies on equal recipes giving
    // equal bytes.
    Sha256 hash;
    Bytes bytes = BuildStandardPackage(MainImage(), SecondImage());
    hash.Update(bytes.data(), bytes.size());
    // The meter line shows its newline escaped as \n, while the other lines end plainly.
    std::vector<std::string> expected = {
        " meter: Tessal,TDM-3065,TS000001,01.20-05-01\\n\n",
        " resource: USB0::0x5453::0x4D31::TS000001::INSTR\n",
        " package: " + package + "\n",
        " package SHA-256: " + hash.HexDigest() + "\n",
        " image 1: version 01.20, VID 0x5453, PID 0x4D31\n",
        " image 2: version 05, VID 0x5453, PID 0x4D31\n",
        " question: " + std::string(kConfirmation) + "\n",
        " answer: Yes\n",
        " stage: switch the meter into its update mode\n",
        " log: <-- syst:update\n",
        " console: close usbtmc\n",
        " log: devbice : USB0::0x5453::0x4D31::TS000001::INSTR\n",
        " stage: program image 1\n",
        " log: <-- Erase Flash......\n",
        " console: Program Flash OK!\n",
        " stage: program image 2\n",
        " console: Program Flash OK!\n",
        " outcome: " + AsInRecord(Status()) + "\n",
    };
    // Each line is searched from the end of the previous match. That enforces the order while
    // allowing other lines between them.
    size_t at = 0;
    for (const std::string& line : expected) {
        size_t found = text.find(line, at);
        ASSERT_NE(found, std::string::npos) << "missing in order: " << line << "\n" << text;
        at = found + line.size();
    }
}

// A record that can't be written costs the user one line on standard error, nothing more.
TEST_F(Session, RecordThatCannotBeWrittenStopsNothing) {
    // A plain file used as XDG_STATE_HOME, so creating tessal-update inside it fails with Not a
    // directory.
    std::string blocker = WritePackage(Bytes{'x'}, "state-is-a-file");
    setenv("XDG_STATE_HOME", blocker.c_str(), 1);
    std::string package = StandardPackage();
    ::testing::internal::CaptureStderr();
    PressSelect(MeterSettings{}, package);
    std::string errors = ::testing::internal::GetCapturedStderr();
    // The whole of standard error is this one line.
    EXPECT_EQ(errors, "Tessal_update: the update record is not written (cannot create the folder " +
                          blocker +
                          "/tessal-update: Not a directory); the update goes on "
                          "without it.\n");
    // The update still runs to the end and seals target 2.
    EXPECT_TRUE(Status().ends_with("meter update finish.\nPlease restart the meter."));
    EXPECT_TRUE(Meter().Sealed(2));
}

// The package is taken once, when it is chosen: replacing the file while the confirmation is
// open (an all-zero 00.01 package with the same ids) changes nothing the meter receives.
TEST_F(Session, TheConfirmedPackageIsWhatTheMeterHolds) {
    const std::string path = StandardPackage();
    ImageRecipe otherMain = MainImage(), otherSecond = SecondImage();
    // Other versions and zeroed firmware with the same ids, so this package would pass the checks.
    otherMain.version = otherSecond.version = "00.01";
    std::fill(otherMain.firmware.begin(), otherMain.firmware.end(), 0);
    std::fill(otherSecond.firmware.begin(), otherSecond.firmware.end(), 0);
    const Bytes other = BuildStandardPackage(otherMain, otherSecond);
    std::string confirmed;
    // Runs while the confirmation is open and writes the other package then.
    whileAsked = [&](const std::string& question) {
        confirmed = question;
        WritePackage(other);
    };

    PressSelect(MeterSettings{}, path);
    EXPECT_EQ(confirmed, kConfirmation);
    EXPECT_TRUE(std::string(Status()).ends_with(kSuccessEnd));
    // Both targets hold the standard images, the package as it was when chosen.
    EXPECT_EQ(Meter().ProgrammedFlash(2), ExpectedFlash(MainImage()));
    EXPECT_EQ(Meter().ProgrammedFlash(0), ExpectedFlash(SecondImage()));
}

// A meter whose boot loader enumerates under another product id comes back under another
// resource name: the status names the connection the images went to, not the one before.
TEST_F(Session, TheStatusShowsTheConnectionAfterTheSwitch) {
    MeterSettings meter;
    // The update mode enumerates under PID 0x4D32, so the resource name changes after the switch.
    meter.updatePid = 0x4D32;
    PressSelect(meter, StandardPackage());
    const std::string after =
        "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D32::TS000001::INSTR\n\n";
    EXPECT_EQ(std::string(Status()).substr(0, after.size()), after) << Status();
    // The resource from before the switch appears nowhere in the status.
    EXPECT_EQ(std::string(Status()).find("0x4D31::TS000001::INSTR"), std::string::npos);
}

TEST_F(Session, FileDialogIsAnOpenDialogWithThePackageFilters) {
    PressSelect(MeterSettings{}, std::nullopt);
    ASSERT_EQ(dialogs.fileRequests.size(), 1u);
    const FileDialogRequest& request = dialogs.fileRequests[0];
    EXPECT_TRUE(request.open);
    // No default extension, no preset name, and only OFN_HIDEREADONLY.
    EXPECT_EQ(request.defaultExtension, "");
    EXPECT_EQ(request.fileName, "");
    EXPECT_EQ(request.flags, OFN_HIDEREADONLY);
    EXPECT_EQ(request.filters,
              (std::vector<FileFilter>{{"VUZ Erorad Files (*.pak;*.bin)", {"*.pak", "*.bin"}},
                                       {"Tessal Binary Files(*.bin)", {"*.bin"}}}));
    // Cancelling touches nothing but the button, which it enables.
    std::vector<std::string> texts = StatusTexts();
    // No session status text appears, and nothing was sent to the meter.
    EXPECT_TRUE(texts.empty());
    EXPECT_NE(std::find(windows.events.begin(), windows.events.end(), "enable:102:1:1"),
              windows.events.end());
    EXPECT_TRUE(SentSinceMark().empty());
}

TEST_F(Session, NoToTheConfirmationEndsQuietly) {
    // No answers the confirmation, so the session ends there with the ready text.
    windows.answers = {IDNO};
    PressSelect(MeterSettings{}, StandardPackage());
    EXPECT_EQ(Status(), kReadyText);
    EXPECT_TRUE(dialogs.boxes.empty());
    // Nothing reached the meter after start-up.
    EXPECT_TRUE(SentSinceMark().empty());
}

// A meter that answers from its update mode skips the version check (an older package goes)
// and is marked for the header check.
TEST_F(Session, MeterInUpdateModeTakesAnOlderPackageWithoutVersionCheck) {
    MeterSettings meter;
    meter.startInUpdateMode = true;
    windows.answers = {IDYES, IDYES, IDYES};  // restart, update anyway, confirmation
    ImageRecipe main = MainImage();
    main.version = "01.10";
    ImageRecipe second = SecondImage();
    second.version = "03";
    PressSelect(meter, StandardPackage(main, second));

    // The third box is the confirmation. It names only the package's version, with no version of
    // the meter.
    ASSERT_EQ(windows.boxes.size(), 3u);
    EXPECT_EQ(windows.boxes[2].text, "The system version will update to 01.10-03-01.");
    // The meter was identified in its update mode.
    EXPECT_EQ(std::string(g_meterMode.GetString()), "update");
    // No switch command is sent, since the meter is already in update mode.
    EXPECT_FALSE(SentAfterStartUp("syst:update\n"));
    EXPECT_EQ(Status(), std::string("Tessal,TDM-3065 update,TS000001,01.20-05-01\n\n"
                                    "USB0::0x5453::0x4D31::TS000001::INSTR\n\n") +
                            kSuccessTail);
}

// A nested message loop (here the box of the identity check) lets "Select" be pressed while
// the session still runs: that press does nothing.
TEST_F(Session, SelectPressedWhileASessionRunsDoesNothing) {
    ImageRecipe main = MainImage();
    // Both images carry VID 0x5454, so the identity check opens its box.
    main.vid = "0x5454";
    ImageRecipe second = SecondImage();
    second.vid = "0x5454";
    std::string package = StandardPackage(main, second);
    // Presses Select while the identity box is open.
    dialogs.duringNextBox = [this] { Main().host->Click(IDOK); };
    // Two answers are queued, but only the first is taken.
    dialogs.fileAnswers = {package, package};
    PressSelect(MeterSettings{}, package);
    // The nested press asked for no file and opened no second box.
    EXPECT_EQ(dialogs.fileRequests.size(), 1u);
    EXPECT_EQ(dialogs.boxes.size(), 1u);
}

TEST_F(Session, SelectWorksAgainAfterASession) {
    UseMeter(MeterSettings{});
    std::string missing = Folder() + "/missing.pak";
    // The first press names a missing file. The second cancels its file dialog.
    dialogs.fileAnswers = {missing, std::nullopt};
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
        [](ScriptedDialogHost& host) { host.Click(IDOK); },
        [](ScriptedDialogHost& host) { host.Click(IDOK); }};
    RunApp();
    EXPECT_EQ(dialogs.fileRequests.size(), 2u);
    // The cancel leaves the first failure's status unchanged.
    EXPECT_EQ(Status(), "The first file open fail\nPlease update again.");
}

}  // namespace
