#pragma once
// What the main dialog shows while an update writes to the meter: the progress bar under the
// status text with the stage and the share done, and while an image is programmed that share
// in front of the window's title ("42% — VUZ erorad"). The figures are the flash protocol's
// own (link/flash_progress.h); the session says which stage its next step is.
//
// Lives for the time of the writes: shows the bar and listens from construction, hides the
// bar and gives the title back when it ends. Its calls may come from the work run aside; that
// work never waits for the window to draw: each report only replaces what is to be shown and
// the window draws the newest of it when it gets to it, so reports that come faster than the
// window draws are never drawn at all. Between the first and the last state of a step the
// window draws at a reader's pace; the last state of every step is drawn at once.
#include <memory>

#include "link/flash_progress.h"
#include "platform/mfc/wnd.h"
#include "session/update_outcome.h"

class UpdateProgress final : public FlashProgressListener {
  public:
    explicit UpdateProgress(CWnd& dialog);
    ~UpdateProgress();
    UpdateProgress(const UpdateProgress&) = delete;
    UpdateProgress& operator=(const UpdateProgress&) = delete;

    // The session's next step: switching the meter to its update mode, or image 1 or 2.
    void Stage(UpdateStage stage);

    // Has the newest report drawn before what the window is asked next (a status text, a box),
    // as it would be without the pace.
    void ShowNewest();

    void Erasing(int target) override;
    void Programming(const FlashProgress& progress) override;

  private:
    struct View;  // what the window shows and draws next; shared with the draws on its way
    // The bar at `percent` with `text`; the share in front of the title, or -1 for none;
    // `final` for the last state of a step, drawn at once.
    void Show(int percent, const CString& text, int titlePercent, bool final);

    std::shared_ptr<View> view_;
    UpdateStage stage_ = UpdateStage::kSwitching;
    int titlePercent_ = -1;  // the share the title is to show
};
