#include "ui/update_progress.h"

#include "res/resource.h"

namespace {

CString TimeLeft(int64_t ms) {
    long long seconds = static_cast<long long>((ms + 999) / 1000);
    CString text;
    text.Format(", %lld:%02lld left", seconds / 60, seconds % 60);
    return text;
}

}  // namespace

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

void UpdateProgress::Switching() {
    slot_ = 0;
    Draw(0, "Switching the meter to its update mode");
}

void UpdateProgress::Image(int slot) {
    slot_ = slot;
}

void UpdateProgress::Erasing(int target) {
    TitleShare(-1);
    CString text;
    text.Format("Erasing target %d", target);
    Draw(0, text);
}

void UpdateProgress::Programming(const FlashProgress& progress) {
    int percent = progress.Percent();
    CString text;
    text.Format("Image %d: %lld/%lld blocks, %d%%", slot_,
                static_cast<long long>(progress.blocksDone),
                static_cast<long long>(progress.blocksTotal), percent);
    if (progress.msLeft >= 0) text += TimeLeft(progress.msLeft);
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
