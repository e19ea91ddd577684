#include "ui/update_progress.h"

#include "res/resource.h"
#include "session/progress_texts.h"

UpdateProgress::UpdateProgress(CWnd& dialog) : dialog_(dialog) {
    dialog_.GetWindowText(title_);
    Draw(0, "");
    dialog_.GetDlgItem(IDC_PROGRESS)->ShowWindow(SW_SHOW);
    SetFlashProgressListener(this);
}

UpdateProgress::~UpdateProgress() {
    SetFlashProgressListener(nullptr);
    dialog_.GetDlgItem(IDC_PROGRESS)->ShowWindow(SW_HIDE);
    TitleShare(-1);
}

void UpdateProgress::Stage(UpdateStage stage) {
    stage_ = stage;
    // An image's stage shows once its erase begins.
    if (stage == UpdateStage::kSwitching) Draw(0, StageTitle(stage));
}

void UpdateProgress::Erasing(int target) {
    TitleShare(-1);
    Draw(0, ErasingText(target).c_str());
}

void UpdateProgress::Programming(const FlashProgress& progress) {
    int percent = progress.Percent();
    CString text;
    text.Format("%s: %lld/%lld blocks, %d%%", StageTitle(stage_),
                static_cast<long long>(progress.blocksDone),
                static_cast<long long>(progress.blocksTotal), percent);
    if (progress.msLeft >= 0) text += (", " + TimeLeftText(progress.msLeft)).c_str();
    Draw(percent, text);
    TitleShare(percent);
}

void UpdateProgress::TitleShare(int percent) {
    if (percent == titlePercent_) return;
    titlePercent_ = percent;
    if (percent < 0) {
        dialog_.SetWindowText(title_);
        return;
    }
    CString title;
    title.Format("%d%% — ", percent);
    dialog_.SetWindowText(title + title_);
}

void UpdateProgress::Draw(int percent, const CString& text) {
    CWnd* bar = dialog_.GetDlgItem(IDC_PROGRESS);
    bar->SetWindowText(text);
    bar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(percent));
}
