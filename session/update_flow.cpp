#include "session/update_flow.h"

#include "core/device_facade.h"
#include "core/updater_state.h"
#include "package/image_sequencer.h"
#include "package/package_snapshot.h"
#include "platform/crt_text.h"
#include "platform/meter_write_guard.h"
#include "session/meter_mode.h"
#include "session/meter_report.h"
#include "session/package_path.h"

namespace {

// Sequencer ops.
constexpr int kReadImage1Facts = 101;
constexpr int kReadImage2Facts = 102;
constexpr int kEnterUpdateMode = 0;
constexpr int kProgramImage1 = 1;
constexpr int kProgramImage2 = 2;
constexpr int kOpFailed = 1;

// Facade ops.
constexpr int kImage1Version = 1;
constexpr int kImage2Version = 2;
constexpr int kPackageVid = 3;
constexpr int kPackagePid = 4;
constexpr int kMarkUpdateMode = 6;
constexpr int kDescribeConnection = 9;

constexpr const char* kNotIdentified =
    "The meter did not answer its identification.\n"
    "Switch the meter off and on, then start the tool again.";
constexpr const char* kIdsDiffer = "The VID and PID is different.";
constexpr const char* kMeterNewer =
    "The system version of meter is more advance then the file you select.";
constexpr const char* kBoxCaption = "VuzErorad";

UpdateRecordHook* g_recordHook = nullptr;

// The one place each step of an update passes for both front ends: what they show and what
// the record keeps come from the same call.
class Steps {
  public:
    explicit Steps(UpdateFrontEnd& frontEnd) : frontEnd_(frontEnd) {}

    void Started(const CString& path) {
        started_ = true;
        if (g_recordHook) g_recordHook->Started(path);
    }
    void Stage(UpdateStage stage) {
        if (g_recordHook) g_recordHook->Stage(stage);
        frontEnd_.Stage(stage);
    }
    void Show(const CString& status) {
        status_ = status;
        frontEnd_.ShowStatus(status_);
    }
    void Append(const char* text) { Show(status_ + text); }
    UpdateOutcome End(UpdateOutcome outcome) {
        if (started_ && g_recordHook) g_recordHook->Ended(outcome, status_);
        return outcome;
    }
    UpdateOutcome Refuse(const char* text, const char* caption) {
        frontEnd_.Refuse(text, caption);
        return End(UpdateOutcome::kRefused);
    }

  private:
    UpdateFrontEnd& frontEnd_;
    CString status_;
    bool started_ = false;
};

// Switch and both images; the guard and the front end's progress are already in place.
UpdateOutcome WriteMeter(Steps& steps, const CString& path, const CString& directory) {
    steps.Show(g_deviceReport + "\nstart update...");
    steps.Stage(UpdateStage::kSwitching);
    int switched = RunImageOp(path, directory, kEnterUpdateMode);
    CString connection = DeviceFacade(kDescribeConnection);
    if (switched == kOpFailed) {
        steps.Show(connection + "\nupdate fail.\nPlease restart the procedure.");
        return UpdateOutcome::kSwitchFailed;
    }
    steps.Show(connection + "\n\n");

    steps.Stage(UpdateStage::kImage1);
    if (RunImageOp(path, directory, kProgramImage1) == kOpFailed) {
        steps.Append("The first file load fail.\nThe update is fail.\nPlease update again.\n");
        return UpdateOutcome::kImage1Failed;
    }
    steps.Append("The first file load complete.\n");

    steps.Stage(UpdateStage::kImage2);
    if (RunImageOp(path, directory, kProgramImage2) == kOpFailed) {
        steps.Append("The second file load fail.\nThe update is fail.\nPlease update again.\n");
        return UpdateOutcome::kImage2Failed;
    }
    steps.Append("The second file load complete.\n");
    steps.Append("meter update finish.\nPlease restart the meter.");
    return UpdateOutcome::kUpdated;
}

}  // namespace

void SetUpdateRecordHook(UpdateRecordHook* hook) {
    g_recordHook = hook;
}

UpdateOutcome RunUpdateFlow(UpdateFrontEnd& frontEnd) {
    Steps steps(frontEnd);
    // Without the meter's identify reply there is no version to check a package against.
    if (!g_idnAnswered) return steps.Refuse(kNotIdentified, kBoxCaption);

    std::optional<CString> chosen = frontEnd.ChoosePackage();
    if (!chosen) return steps.End(UpdateOutcome::kDeclined);
    const CString path = *chosen;
    const CString directory = DirectoryOf(path);
    steps.Started(path);

    // One private copy of the file, taken now: the person confirms what it holds, and it is
    // what gets programmed, whatever happens to the file meanwhile.
    HeldPackage package(path);
    if (!package.Taken() || RunImageOp(path, directory, kReadImage1Facts) == kOpFailed) {
        steps.Show("The first file open fail\nPlease update again.");
        return steps.End(UpdateOutcome::kRefused);
    }
    if (RunImageOp(path, directory, kReadImage2Facts) == kOpFailed) {
        steps.Show("The second file open fail\nPlease update again.");
        return steps.End(UpdateOutcome::kRefused);
    }
    CString image1 = DeviceFacade(kImage1Version);
    CString image2 = DeviceFacade(kImage2Version);
    CString packageVid = DeviceFacade(kPackageVid);
    CString packagePid = DeviceFacade(kPackagePid);

    const CString& report = g_deviceReport;
    CString meterVersion = MeterVersionOf(report);
    if (crt::_mbscmp(MeterIdOf(report, "vid="), packageVid) != 0 ||
        crt::_mbscmp(MeterIdOf(report, "pid="), packagePid) != 0)
        return steps.Refuse(kIdsDiffer, kBoxCaption);

    bool updateMode = AnswersFromUpdateMode(report);
    if (updateMode) {
        // The header check leaves out its version test for a meter in update mode.
        DeviceFacade(kMarkUpdateMode);
    } else if (MeterIsNewer(meterVersion, image1, image2)) {
        return steps.Refuse(kMeterNewer, nullptr);
    }

    CString confirmation =
        updateMode ? "The system version will update to " + image1 + "-" + image2 + "-01."
                   : "The system version " + meterVersion + " will update to " + image1 + "-" +
                         image2 + "-" + meterVersion.Right(2);
    if (!frontEnd.Confirm(confirmation)) return steps.End(UpdateOutcome::kDeclined);

    // From here to the end the meter is written: nothing may end the tool or put the machine
    // to sleep meanwhile.
    MeterWriteGuard guard;
    UpdateOutcome outcome = UpdateOutcome::kUpdated;
    frontEnd.RunMeterWork([&] { outcome = WriteMeter(steps, path, directory); });
    return steps.End(outcome);
}
