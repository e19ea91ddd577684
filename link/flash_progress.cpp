/*
 * Holds the one listener for the process and paces reports to it. A FlashProgressReport takes the
 * listener that is set when it is built and reports once right away. After that it reports on
 * BlockDone only once kMinReportIntervalMs have passed, and always on Finished.
 */
#include "link/flash_progress.h"

#include "platform/clock.h"

namespace {
FlashProgressListener* s_listener = nullptr;
}  // namespace

void SetFlashProgressListener(FlashProgressListener* listener) {
    s_listener = listener;
}

void ReportErasing(int target) {
    if (s_listener) s_listener->Erasing(target);
}

FlashProgressReport::FlashProgressReport(int target, int64_t blocksTotal) : listener_(s_listener) {
    progress_.target = target;
    progress_.blocksTotal = blocksTotal;
    if (!listener_) return;
    startMs_ = CurrentClock().NowMs();
    Report(startMs_);
}

void FlashProgressReport::MaybeReport() {
    // Asking the clock costs a little per block; reporting costs a redraw, so only the
    // clock is asked every time.
    uint64_t now = CurrentClock().NowMs();
    if (now - lastReportMs_ >= kMinReportIntervalMs) Report(now);
}

void FlashProgressReport::Finished() {
    if (listener_) Report(CurrentClock().NowMs());
}

void FlashProgressReport::Report(uint64_t now) {
    lastReportMs_ = now;
    int64_t done = progress_.blocksDone;
    progress_.msLeft = -1;
    if (done >= kBlocksBeforeEstimate) {
        uint64_t elapsed = now - startMs_;
        // Scales the time taken so far to the blocks still left: 1000 ms for 256 of 1000 blocks
        // gives 1000·744/256 = 2906 ms. The kBlocksBeforeEstimate threshold also keeps the divisor
        // above zero.
        progress_.msLeft = static_cast<int64_t>(elapsed) * (progress_.blocksTotal - done) / done;
    }
    listener_->Programming(progress_);
}
