#include "ui/update_session.h"

#include <algorithm>
#include <optional>
#include <string>

#include "core/device_facade.h"
#include "platform/mfc/file_dialog.h"
#include "session/update_flow.h"
#include "ui/update_progress.h"

namespace {

class WindowFrontEnd final : public UpdateFrontEnd {
  public:
    explicit WindowFrontEnd(CWnd& dialog) : dialog_(dialog) {}

    std::optional<CString> ChoosePackage() override {
        CFileDialog fileDialog(TRUE, "", "", OFN_HIDEREADONLY, kPackageFilter);
        if (fileDialog.DoModal() == IDCANCEL) {
            dialog_.GetDlgItem(IDOK)->EnableWindow(TRUE);
            return std::nullopt;
        }
        CString path;
        path.Format("%s", fileDialog.GetPathName().GetString());
        return path;
    }

    // The status holds the meter's own reply, which may carry NUL bytes; the control's text
    // would end at the first of them and hide the outcome behind it, so they show as blanks.
    void ShowStatus(const CString& status) override {
        if (progress_) progress_->ShowNewest();
        status_ = status;
        std::string text(status.View());
        std::replace(text.begin(), text.end(), '\0', ' ');
        dialog_.GetDlgItem(IDC_STATIC)->SetWindowText(text.c_str());
    }

    const CString& Status() const { return status_; }

    void Refuse(const char* text, const char* caption) override {
        if (progress_) progress_->ShowNewest();
        dialog_.MessageBox(text, caption, MB_OK);
    }

    bool Confirm(const CString& question) override {
        if (progress_) progress_->ShowNewest();
        return AskYesNo(question) != IDNO;
    }

    // "Select" would do nothing while the meter is written; it should not look as if it could.
    void RunMeterWork(const std::function<void()>& work) override {
        CWnd* select = dialog_.GetDlgItem(IDOK);
        select->EnableWindow(FALSE);
        UpdateProgress progress(dialog_);
        progress_ = &progress;
        work();
        progress_ = nullptr;
        select->EnableWindow(TRUE);
    }

    void Stage(UpdateStage stage) override {
        if (progress_) progress_->Stage(stage);
    }

  private:
    CWnd& dialog_;
    UpdateProgress* progress_ = nullptr;
    CString status_;
};

}  // namespace

SessionEnd RunUpdateSession(CWnd& dialog) {
    WindowFrontEnd frontEnd(dialog);
    UpdateOutcome outcome = RunUpdateFlow(frontEnd);
    return {outcome, frontEnd.Status()};
}
