#include "session/update_flow.h"

#include <optional>

#include "core/device_facade.h"
#include "core/update_record.h"
#include "link/identity.h"
#include "package/image_sequencer.h"
#include "package/package_snapshot.h"
#include "platform/crt_text.h"
#include "platform/meter_write_guard.h"
#include "session/meter_report.h"
#include "session/package_path.h"
#include "session/package_versions.h"
#include "state/updater_state.h"

namespace {

constexpr const char* kNotIdentified =
    "The meter did not answer its identification.\n"
    "Switch the meter off and on, then start the tool again.";
constexpr const char* kIdsDiffer = "The VID and PID is different.";
constexpr const char* kMeterNewer =
    "The system version of meter is more advance then the file you select.";
constexpr const char* kBoxCaption = "VuzErorad";

constexpr const char* kNotConfirmed = "not confirmed: nothing was sent to the meter";

// The one place each step of an update passes for both front ends: what they show and what
// the update record keeps come from the same call. The record starts once a package is chosen.
class Steps {
  public:
    explicit Steps(UpdateFrontEnd& frontEnd) : frontEnd_(frontEnd) {}

    void Started() {
        record_.emplace(g_resourceName);
        record_->Meter(g_idnReply, g_resourceName);
    }
    // Null before a package was chosen.
    UpdateRecord* Record() { return record_ ? &*record_ : nullptr; }

    void Stage(UpdateStage stage) {
        if (record_) record_->Stage(StageDescription(stage));
        frontEnd_.Stage(stage);
    }
    void Show(const CString& status) {
        status_ = status;
        frontEnd_.ShowStatus(status_);
    }
    void Append(const char* text) { Show(status_ + text); }
    UpdateOutcome End(UpdateOutcome outcome) {
        if (record_)
            record_->Outcome(outcome == UpdateOutcome::kDeclined ? CString(kNotConfirmed)
                                                                 : status_);
        return outcome;
    }
    UpdateOutcome Refuse(const char* text, const char* caption) {
        if (record_) record_->Outcome(text);
        frontEnd_.Refuse(text, caption);
        return UpdateOutcome::kRefused;
    }

  private:
    UpdateFrontEnd& frontEnd_;
    CString status_;
    std::optional<UpdateRecord> record_;
};

// Switch and both images; the guard and the front end's progress are already in place.
UpdateOutcome WriteMeter(Steps& steps, const CString& path, const CString& directory) {
    steps.Show(g_deviceReport + "\nstart update...");
    steps.Stage(UpdateStage::kSwitching);
    const OpOutcome switched = RunImageOp(path, directory, kEnterUpdateMode);
    CString connection = DeviceFacade(kDescribeConnection);
    if (switched == kOpFailed) {
        steps.Show(connection + "\nupdate fail.\nPlease restart the procedure.");
        return UpdateOutcome::kSwitchFailed;
    }
    // The meter that came back may answer under another name.
    if (UpdateRecord* record = steps.Record()) record->Meter(g_idnReply, g_resourceName);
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

UpdateOutcome RunUpdateFlow(UpdateFrontEnd& frontEnd) {
    Steps steps(frontEnd);
    // Without the meter's identify reply there is no version to check a package against.
    if (!g_idnAnswered) return steps.Refuse(kNotIdentified, kBoxCaption);

    std::optional<CString> chosen = frontEnd.ChoosePackage();
    if (!chosen) return UpdateOutcome::kDeclined;
    const CString path = *chosen;
    const CString directory = DirectoryOf(path);

    // One private copy of the file, taken now: the person confirms what it holds, and it is
    // what gets programmed, whatever happens to the file meanwhile.
    HeldPackage package(path);
    PackageBytes held = package.Taken() ? PackageBytesOf(path) : nullptr;
    steps.Started();
    UpdateRecord& record = *steps.Record();
    record.Package(path, held ? held->data() : nullptr, held ? held->size() : 0);

    record.Stage("read the package");
    if (!package.Taken() || RunImageOp(path, directory, kReadImage1Facts) == kOpFailed) {
        steps.Show("The first file open fail\nPlease update again.");
        return steps.End(UpdateOutcome::kRefused);
    }
    record.ImageFacts(1, g_packageInfo[1], g_packageInfo[3], g_packageInfo[4]);
    if (RunImageOp(path, directory, kReadImage2Facts) == kOpFailed) {
        steps.Show("The second file open fail\nPlease update again.");
        return steps.End(UpdateOutcome::kRefused);
    }
    record.ImageFacts(2, g_packageInfo[2], g_packageInfo[3], g_packageInfo[4]);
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

    const CString after = VersionAfterUpdate({image1, image2}, meterVersion, updateMode);
    CString confirmation = updateMode
                               ? "The system version will update to " + after + "."
                               : "The system version " + meterVersion + " will update to " + after;
    const bool confirmed = frontEnd.Confirm(confirmation);
    record.Confirmation(confirmation, confirmed);
    if (!confirmed) return steps.End(UpdateOutcome::kDeclined);

    // From here to the end the meter is written: nothing may end the tool or put the machine
    // to sleep meanwhile.
    MeterWriteGuard guard;
    UpdateOutcome outcome = UpdateOutcome::kUpdated;
    frontEnd.RunMeterWork([&] { outcome = WriteMeter(steps, path, directory); });
    return steps.End(outcome);
}
