#include "ui/update_session.h"

#include <algorithm>
#include <string>

#include "core/device_facade.h"
#include "link/identity.h"
#include "package/image_sequencer.h"
#include "package/package_snapshot.h"
#include "platform/crt_text.h"
#include "platform/meter_write_guard.h"
#include "platform/mfc/file_dialog.h"
#include "state/updater_state.h"
#include "ui/meter_report.h"
#include "ui/package_path.h"
#include "ui/update_progress.h"

namespace {

constexpr const char* kNotIdentified =
    "The meter did not answer its identification.\n"
    "Switch the meter off and on, then start the tool again.";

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
    if (!package.Taken() || RunImageOp(path, directory, kReadImage1Facts) == kOpFailed) {
        status += "The first file open fail\nPlease update again.";
        Show(dialog, status);
        return;
    }
    if (RunImageOp(path, directory, kReadImage2Facts) == kOpFailed) {
        status += "The second file open fail\nPlease update again.";
        Show(dialog, status);
        return;
    }
    CString image1 = DeviceFacade(kImage1Version);
    CString image2 = DeviceFacade(kImage2Version);
    CString packageVid = DeviceFacade(kPackageVid);
    CString packagePid = DeviceFacade(kPackagePid);

    const CString& report = g_deviceReport;
    CString meterVersion = MeterVersionOf(report);
    if (crt::_mbscmp(MeterIdOf(report, "vid="), packageVid) != 0 ||
        crt::_mbscmp(MeterIdOf(report, "pid="), packagePid) != 0) {
        dialog.MessageBox("The VID and PID is different.", "VuzErorad", MB_OK);
        return;
    }

    bool updateMode = AnswersFromUpdateMode(report);
    if (updateMode) {
        // The header check leaves out its version test for a meter in update mode.
        DeviceFacade(kMarkUpdateMode);
    } else if (MeterIsNewer(meterVersion, image1, image2)) {
        dialog.MessageBox("The system version of meter is more advance then the file you select.",
                          nullptr, MB_OK);
        return;
    }

    CString confirmation =
        updateMode ? "The system version will update to " + image1 + "-" + image2 + "-01."
                   : "The system version " + meterVersion + " will update to " + image1 + "-" +
                         image2 + "-" + meterVersion.Right(2);
    if (AskYesNo(confirmation) == IDNO) return;

    // From here to the end the meter is written: nothing may end the tool or put the machine
    // to sleep meanwhile, and the window shows how far it got.
    MeterWriteGuard guard;
    UpdateProgress progress(dialog);
    status = report + "\nstart update...";
    Show(dialog, status);
    progress.Switching();
    int switched = RunImageOp(path, directory, kEnterUpdateMode);
    CString connection = DeviceFacade(kDescribeConnection);
    if (switched == kOpFailed) {
        status = connection + "\nupdate fail.\nPlease restart the procedure.";
        Show(dialog, status);
        return;
    }
    status = connection + "\n\n";
    Show(dialog, status);

    progress.Image(1);
    if (RunImageOp(path, directory, kProgramImage1) == kOpFailed) {
        status += "The first file load fail.\nThe update is fail.\nPlease update again.\n";
        Show(dialog, status);
        return;
    }
    status += "The first file load complete.\n";
    Show(dialog, status);

    progress.Image(2);
    if (RunImageOp(path, directory, kProgramImage2) == kOpFailed) {
        status += "The second file load fail.\nThe update is fail.\nPlease update again.\n";
        Show(dialog, status);
        return;
    }
    status += "The second file load complete.\n";
    Show(dialog, status);

    status += "meter update finish.\nPlease restart the meter.";
    Show(dialog, status);
}
