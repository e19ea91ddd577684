// The golden recordings: each main situation of an update, recorded once on the virtual meter,
// replayed here through the front ends. The tool must send every byte, call and count the
// recording holds, in its order, and come to the same end; any difference fails with the
// exchange that differs. With TESSAL_REGENERATE_RECORDINGS=1 (scripts/regenerate-recordings)
// the front end that makes a situation's recording runs it on the virtual meter and writes
// the recording anew instead.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <optional>
#include <sstream>

#include "cli/flash_command.h"
#include "platform/visa/recording_backend.h"
#include "platform/visa/replay_backend.h"
#include "sim/meter_bus.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tests/support/standard_images.h"
#include "tests/ui/dialog_fixture.h"

namespace {

enum class FrontEnd { kFlash, kWindow };

constexpr const char* kFinished = "meter update finish.\nPlease restart the meter.";
constexpr const char* kReady =
    "Please click \"select\" button and find the file you want to update.\n";

struct Situation {
    const char* name;  // of the recording: <name>.rec
    std::vector<MeterSettings> meters;
    FrontEnd maker = FrontEnd::kFlash;  // the front end that makes the recording
    bool bothFrontEnds = true;          // also replayed through the other front end
    bool otherIds = false;              // the package is for another meter
    // tessal-flash: --yes (otherwise a person answers yes to every question), more arguments
    bool yes = true;
    std::vector<std::string> flashArgs = {};
    // The person restarts the meter when asked to (a power cycle) while it is recorded.
    bool restart = false;
    std::optional<int> chooserRow = std::nullopt;  // the window's chooser: the row picked
    int flashExit = kExitUpdated;
    std::string windowEnd = kFinished;  // how the window's status text ends
    std::string windowBox = {};         // a box the window shows on the way; empty: none asked for
};

MeterSettings Meter(std::string serial = "TS000001", std::vector<Fault> faults = {},
                    bool updateMode = false) {
    MeterSettings settings;
    settings.serial = std::move(serial);
    settings.faults = std::move(faults);
    settings.startInUpdateMode = updateMode;
    return settings;
}

const std::vector<Situation>& Situations() {
    static const std::vector<Situation> situations = {
        {.name = "good-update", .meters = {Meter()}},
        {.name = "restart-path",
         .meters = {Meter("TS000001", {}, true)},
         .yes = false,
         .restart = true},
        {.name = "left-in-update-mode", .meters = {Meter("TS000001", {}, true)}},
        {.name = "failed-block",
         .meters = {Meter("TS000001", {Fault{FaultKind::kBlockBitClear, 2, 1}})},
         .flashExit = kExitFailed,
         .windowEnd = "The first file load fail.\nThe update is fail.\nPlease update again.\n"},
        {.name = "refused-package",
         .meters = {Meter()},
         .otherIds = true,
         .flashExit = kExitRefused,
         .windowEnd = kReady,
         .windowBox = "The VID and PID is different."},
        {.name = "several-meters-by-serial",
         .meters = {Meter("TS000001"), Meter("TS000002")},
         .bothFrontEnds = false,
         .flashArgs = {"--meter", "TS000002"}},
        {.name = "several-meters-chooser",
         .meters = {Meter("TS000001"), Meter("TS000002")},
         .maker = FrontEnd::kWindow,
         .bothFrontEnds = false,
         .chooserRow = 1},
    };
    return situations;
}

struct Run {
    const Situation* situation;
    FrontEnd frontEnd;
};

std::vector<Run> Runs() {
    std::vector<Run> runs;
    for (const Situation& situation : Situations()) {
        runs.push_back({&situation, situation.maker});
        FrontEnd other = situation.maker == FrontEnd::kFlash ? FrontEnd::kWindow : FrontEnd::kFlash;
        if (situation.bothFrontEnds) runs.push_back({&situation, other});
    }
    return runs;
}

std::string RunName(const testing::TestParamInfo<Run>& info) {
    std::string name;
    for (const char* c = info.param.situation->name; *c; ++c) name += *c == '-' ? '_' : *c;
    return name + (info.param.frontEnd == FrontEnd::kFlash ? "_flash" : "_window");
}

bool Regenerating() {
    const char* value = std::getenv("TESSAL_REGENERATE_RECORDINGS");
    return value && std::string(value) == "1";
}

class GoldenRecording : public DialogFixture, public testing::WithParamInterface<Run> {
  protected:
    const Situation& S() const { return *GetParam().situation; }
    std::string File() const { return std::string(RECORDINGS_DIR) + "/" + S().name + ".rec"; }
    bool Making() const { return Regenerating() && GetParam().frontEnd == S().maker; }

    std::string Package() {
        ImageRecipe main = MainImage(), second = SecondImage();
        if (S().otherIds) main.pid = second.pid = "0x4D32";
        return WritePackage(BuildStandardPackage(main, second));
    }

    // What the person does at the bench while a question is open.
    void AtTheBench(const std::string& question) {
        if (Making() && S().restart && question == "Please restart the meter.")
            bus_->Meters().front()->PowerCycle();
    }

    int RunFlash(const std::string& package) {
        std::ostringstream out, err;
        FlashTerminal terminal{out, err, false, {}, !S().yes, [this](const std::string& q) {
                                   AtTheBench(q);
                                   return true;
                               }};
        std::vector<std::string> args = {"update", package};
        if (S().yes) args.push_back("--yes");
        args.insert(args.end(), S().flashArgs.begin(), S().flashArgs.end());
        int status = RunFlashTool(args, terminal);
        flashOutput_ = out.str() + err.str();
        return status;
    }

    std::string RunWindow(const std::string& package) {
        dialogs.fileAnswers = {package};
        dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {
            [](ScriptedDialogHost& host) { host.Click(IDOK); }};
        if (S().chooserRow) dialogs.rowAnswers = {*S().chooserRow};
        whileAsked = [this](const std::string& question) { AtTheBench(question); };
        RunApp();
        return Status();
    }

    std::shared_ptr<MeterBus> bus_;
    std::string flashOutput_;
};

TEST_P(GoldenRecording, ReplaysAsRecorded) {
    const std::string package = Package();
    std::shared_ptr<ReplayBackend> replay;
    if (Making()) {
        bus_ = MeterBus::FromSettings(S().meters);
        visa::UseBackend(std::make_shared<RecordingBackend>(std::make_shared<SimBackend>(bus_),
                                                            File(), RecordingChoices{}));
    } else {
        std::string error;
        replay = LoadReplay(File(), &error);
        ASSERT_TRUE(replay) << error;
        visa::UseBackend(replay);
    }

    if (GetParam().frontEnd == FrontEnd::kFlash) {
        EXPECT_EQ(RunFlash(package), S().flashExit) << flashOutput_;
    } else {
        const std::string status = RunWindow(package);
        EXPECT_TRUE(status.ends_with(S().windowEnd)) << status;
        if (!S().windowBox.empty()) {
            auto shown = [&](const std::vector<BoxCall>& boxes) {
                return std::any_of(boxes.begin(), boxes.end(),
                                   [&](const BoxCall& box) { return box.text == S().windowBox; });
            };
            EXPECT_TRUE(shown(windows.boxes) || shown(dialogs.boxes)) << S().windowBox;
        }
    }
    // The run ends as the process would: its connections close.
    visa::UseBackend(nullptr);
    if (replay) {
        EXPECT_EQ(replay->Verdict(), "") << File();
    }
}

INSTANTIATE_TEST_SUITE_P(Situations, GoldenRecording, testing::ValuesIn(Runs()), RunName);

}  // namespace
