#include "ui/update_session.h"

#include <algorithm>
#include <string>

#include "core/device_facade.h"
#include "core/update_record.h"
#include "core/updater_state.h"
#include "package/image_sequencer.h"
#include "package/package_snapshot.h"
#include "platform/crt_text.h"
#include "platform/meter_write_guard.h"
#include "platform/mfc/file_dialog.h"
#include "ui/meter_mode.h"
#include "ui/meter_report.h"
#include "ui/package_path.h"
#include "ui/update_progress.h"

namespace {

// Sequencer ops.
constexpr int kReadImage1Facts = 101;
constexpr int kReadImage2Facts = 102;
constexpr int kEnterUpdateMode = 0;
constexpr int kProgramImage1 = 1;
constexpr int kProgramImage2 = 2;
constexpr int kOpFailed = 1;

constexpr const char* kNotIdentified =
    "The meter did not answer its identification.\n"
    "Switch the meter off and on, then start the tool again.";

// Facade ops.
constexpr int kImage1Version = 1;
constexpr int kImage2Version = 2;
constexpr int kPackageVid = 3;
constexpr int kPackagePid = 4;
constexpr int kMarkUpdateMode = 6;
constexpr int kDescribeConnection = 9;

// The status holds the meter's own reply, which may carry NUL bytes; the control's text would
// end at the first of them and hide the outcome behind it, so they show as blanks.
void Show(CWnd& dialog, const CString& status) {
    std::string text(status.View());
    std::replace(text.begin(), text.end(), '\0', ' ');
    dialog.GetDlgItem(IDC_STATIC)->SetWindowText(text.c_str());
}

}  // namespace

void RunUpdateSession(CWnd& dialog) {
    // Without the meter's identify reply there is no version to check a package against.
    if (!g_idnAnswered) {
        dialog.MessageBox(kNotIdentified, "VuzErorad", MB_OK);
        return;
    }
    CFileDialog fileDialog(TRUE, "", "", OFN_HIDEREADONLY, kPackageFilter);
    if (fileDialog.DoModal() == IDCANCEL) {
        dialog.GetDlgItem(IDOK)->EnableWindow(TRUE);
        return;
    }
    CString path;
    path.Format("%s", fileDialog.GetPathName().GetString());
    CString directory = DirectoryOf(path);
    CString status;

    // One private copy of the file, taken now: the user confirms what it holds, and it is
    // what gets programmed, whatever happens to the file meanwhile.
    HeldPackage package(path);
    PackageBytes held = package.Taken() ? PackageBytesOf(path) : nullptr;

    UpdateRecord record(g_resourceName);
    record.Meter(g_idnReply, g_resourceName);
    record.Package(path, held ? held->data() : nullptr, held ? held->size() : 0);
    // Every way out of the session shows its outcome and leaves it in the record.
    auto end = [&](const CString& outcome) {
        Show(dialog, outcome);
        record.Outcome(outcome);
    };
    auto refuse = [&](const char* text, const char* caption) {
        record.Outcome(text);
        dialog.MessageBox(text, caption, MB_OK);
    };

    record.Stage("read the package");
    if (!package.Taken() || RunImageOp(path, directory, kReadImage1Facts) == kOpFailed) {
        status += "The first file open fail\nPlease update again.";
        return end(status);
    }
    record.ImageFacts(1, g_packageInfo[1], g_packageInfo[3], g_packageInfo[4]);
    if (RunImageOp(path, directory, kReadImage2Facts) == kOpFailed) {
        status += "The second file open fail\nPlease update again.";
        return end(status);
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
        return refuse("The VID and PID is different.", "VuzErorad");

    bool updateMode = AnswersFromUpdateMode(report);
    if (updateMode) {
        // The header check leaves out its version test for a meter in update mode.
        DeviceFacade(kMarkUpdateMode);
    } else if (MeterIsNewer(meterVersion, image1, image2)) {
        return refuse("The system version of meter is more advance then the file you select.",
                      nullptr);
    }

    CString confirmation =
        updateMode ? "The system version will update to " + image1 + "-" + image2 + "-01."
                   : "The system version " + meterVersion + " will update to " + image1 + "-" +
                         image2 + "-" + meterVersion.Right(2);
    bool confirmed = AskYesNo(confirmation) != IDNO;
    record.Confirmation(confirmation, confirmed);
    if (!confirmed) {
        record.Outcome("not confirmed: nothing was sent to the meter");
        return;
    }

    // From here to the end the meter is written: nothing may end the tool or put the machine
    // to sleep meanwhile, and the window shows how far it got.
    MeterWriteGuard guard;
    UpdateProgress progress(dialog);
    status = report + "\nstart update...";
    Show(dialog, status);
    record.Stage("switch the meter into its update mode");
    progress.Switching();
    int switched = RunImageOp(path, directory, kEnterUpdateMode);
    CString connection = DeviceFacade(kDescribeConnection);
    if (switched == kOpFailed) {
        status = connection + "\nupdate fail.\nPlease restart the procedure.";
        return end(status);
    }
    record.Meter(g_idnReply, g_resourceName);
    status = connection + "\n\n";
    Show(dialog, status);

    record.Stage("program image 1");
    progress.Image(1);
    if (RunImageOp(path, directory, kProgramImage1) == kOpFailed) {
        status += "The first file load fail.\nThe update is fail.\nPlease update again.\n";
        return end(status);
    }
    status += "The first file load complete.\n";
    Show(dialog, status);

    record.Stage("program image 2");
    progress.Image(2);
    if (RunImageOp(path, directory, kProgramImage2) == kOpFailed) {
        status += "The second file load fail.\nThe update is fail.\nPlease update again.\n";
        return end(status);
    }
    status += "The second file load complete.\n";
    Show(dialog, status);

    status += "meter update finish.\nPlease restart the meter.";
    end(status);
}
