#include "ui/update_progress.h"

#include <mutex>
#include <optional>

#include "platform/clock.h"
#include "res/resource.h"
#include "session/progress_texts.h"

namespace {

// Reports in between come faster than anyone reads a changing figure, and each draw costs the
// window a paint of the bar: at most this often, the newest then drawn once the time is up.
constexpr uint64_t kMinDrawIntervalMs = 100;

struct Frame {
    int percent = 0;
    CString text;
    int titlePercent = -1;
    bool last = false;  // the writes have ended: hide the bar, give the title back
    // The last state of a step (a stage, an erase, an image through, the end): drawn at once,
    // before whatever the window is asked next.
    bool final = false;
};

}  // namespace

struct UpdateProgress::View {
    explicit View(CWnd& d) : dialog(d) {}

    // On the window's thread: the newest frame, once however many were asked for meanwhile.
    void DrawNewest() {
        Frame frame;
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (drawnSeq == newestSeq) return;
            drawnSeq = newestSeq;
            frame = newest;
            lastDrawMs = CurrentClock().NowMs();
        }
        if (ended) return;
        // The image's last block and the image through report the same figures.
        if (drawn && frame.percent == drawn->percent && frame.text == drawn->text &&
            frame.titlePercent == drawn->titlePercent && !frame.last)
            return;
        drawn = frame;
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
        bool now = false;
        uint32_t waitMs = 0;
        {
            std::lock_guard<std::mutex> lock(mutex);
            bool final = frame.final;
            newest = std::move(frame);
            ++newestSeq;
            if (posted) return;
            uint64_t at = CurrentClock().NowMs();
            uint64_t due = lastDrawMs + kMinDrawIntervalMs;
            if (final || drawnSeq == 0 || at >= due) {
                posted = now = true;
            } else if (!delayed) {
                delayed = true;
                waitMs = static_cast<uint32_t>(due - at);
            }
        }
        if (now)
            PostNow(self);
        else if (waitMs > 0)
            dialog.PostCallAfter(waitMs, [self] {
                {
                    std::lock_guard<std::mutex> lock(self->mutex);
                    self->delayed = false;
                }
                self->DrawNewest();
            });
    }

    // From any thread: what waits for its time is drawn before what the window is asked next.
    void Hurry(const std::shared_ptr<View>& self) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (posted || drawnSeq == newestSeq) return;
            posted = true;
        }
        PostNow(self);
    }

    void PostNow(const std::shared_ptr<View>& self) {
        dialog.PostCall([self] {
            {
                std::lock_guard<std::mutex> lock(self->mutex);
                self->posted = false;
            }
            self->DrawNewest();
        });
    }

    CWnd& dialog;
    CString title;
    std::mutex mutex;
    Frame newest;                // under mutex
    uint64_t newestSeq = 0;      // under mutex: counts the frames asked for
    uint64_t drawnSeq = 0;       // under mutex: the last of them drawn
    uint64_t lastDrawMs = 0;     // under mutex: when it was drawn
    bool posted = false;         // under mutex: a draw is on its way and will take `newest`
    bool delayed = false;        // under mutex: a draw waits for its time and will take `newest`
    std::optional<Frame> drawn;  // window's thread only
    int titleShown = -1;         // window's thread only
    bool ended = false;          // window's thread only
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
    last.final = true;
    view_->Ask(std::move(last), view_);
}

void UpdateProgress::Stage(UpdateStage stage) {
    stage_ = stage;
    // An image's stage shows once its erase begins.
    if (stage == UpdateStage::kSwitching) Show(0, StageTitle(stage), titlePercent_, true);
}

void UpdateProgress::ShowNewest() {
    view_->Hurry(view_);
}

void UpdateProgress::Erasing(int target) {
    Show(0, ErasingText(target).c_str(), -1, true);
}

void UpdateProgress::Programming(const FlashProgress& progress) {
    int percent = progress.Percent();
    CString text;
    text.Format("%s: %lld/%lld blocks, %d%%", StageTitle(stage_),
                static_cast<long long>(progress.blocksDone),
                static_cast<long long>(progress.blocksTotal), percent);
    if (progress.msLeft >= 0) text += (", " + TimeLeftText(progress.msLeft)).c_str();
    Show(percent, text, percent,
         progress.blocksDone == 0 || progress.blocksDone >= progress.blocksTotal);
}

void UpdateProgress::Show(int percent, const CString& text, int titlePercent, bool final) {
    titlePercent_ = titlePercent;
    Frame frame;
    frame.final = final;
    frame.percent = percent;
    frame.text = text;
    frame.titlePercent = titlePercent;
    view_->Ask(std::move(frame), view_);
}
