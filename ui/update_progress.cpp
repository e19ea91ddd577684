#include "ui/update_progress.h"

#include <mutex>

#include "res/resource.h"
#include "session/progress_texts.h"

namespace {

struct Frame {
    int percent = 0;
    CString text;
    int titlePercent = -1;
    bool last = false;  // the writes have ended: hide the bar, give the title back
};

}  // namespace

struct UpdateProgress::View {
    explicit View(CWnd& d) : dialog(d) {}

    // On the window's thread: the newest frame, once however many were asked for meanwhile.
    void DrawNewest() {
        Frame frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            frame = newest;
            posted = false;
        }
        if (ended) return;
        CWnd* bar = dialog.GetDlgItem(IDC_PROGRESS);
        if (frame.last) {
            ended = true;
            bar->ShowWindow(SW_HIDE);
            DrawTitle(-1);
            return;
        }
        // The title gives up its share before the bar starts on the next step (an erase),
        // and takes the bar's share after it.
        if (frame.titlePercent < 0) DrawTitle(-1);
        // The position first: the text, painted at once, shows it too.
        bar->SendMessage(PBM_SETPOS, static_cast<WPARAM>(frame.percent));
        bar->SetWindowText(frame.text);
        DrawTitle(frame.titlePercent);
    }

    void DrawTitle(int percent) {
        if (percent == titleShown) return;
        titleShown = percent;
        if (percent < 0) {
            dialog.SetWindowText(title);
            return;
        }
        CString shown;
        shown.Format("%d%% — ", percent);
        dialog.SetWindowText(shown + title);
    }

    // From any thread; never waits for the window.
    void Ask(Frame frame, const std::shared_ptr<View>& self) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            newest = std::move(frame);
            if (posted) return;
            posted = true;
        }
        dialog.PostCall([self] { self->DrawNewest(); });
    }

    CWnd& dialog;
    CString title;
    std::mutex mutex;
    Frame newest;         // under mutex
    bool posted = false;  // under mutex: a draw is on its way and will take `newest`
    int titleShown = -1;  // window's thread only
    bool ended = false;   // window's thread only
};

UpdateProgress::UpdateProgress(CWnd& dialog) : view_(std::make_shared<View>(dialog)) {
    dialog.GetWindowText(view_->title);
    CWnd* bar = dialog.GetDlgItem(IDC_PROGRESS);
    bar->SendMessage(PBM_SETPOS, 0);
    bar->SetWindowText("");
    bar->ShowWindow(SW_SHOW);
    SetFlashProgressListener(this);
}

UpdateProgress::~UpdateProgress() {
    SetFlashProgressListener(nullptr);
    Frame last;
    last.last = true;
    view_->Ask(std::move(last), view_);
}

void UpdateProgress::Stage(UpdateStage stage) {
    stage_ = stage;
    // An image's stage shows once its erase begins.
    if (stage == UpdateStage::kSwitching) Show(0, StageTitle(stage), titlePercent_);
}

void UpdateProgress::Erasing(int target) {
    Show(0, ErasingText(target).c_str(), -1);
}

void UpdateProgress::Programming(const FlashProgress& progress) {
    int percent = progress.Percent();
    CString text;
    text.Format("%s: %lld/%lld blocks, %d%%", StageTitle(stage_),
                static_cast<long long>(progress.blocksDone),
                static_cast<long long>(progress.blocksTotal), percent);
    if (progress.msLeft >= 0) text += (", " + TimeLeftText(progress.msLeft)).c_str();
    Show(percent, text, percent);
}

void UpdateProgress::Show(int percent, const CString& text, int titlePercent) {
    titlePercent_ = titlePercent;
    Frame frame;
    frame.percent = percent;
    frame.text = text;
    frame.titlePercent = titlePercent;
    view_->Ask(std::move(frame), view_);
}
