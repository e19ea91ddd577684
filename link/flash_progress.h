#pragma once
// What the flash protocol reports while it changes the meter's flash, for any front end that
// wants to show it (the window's progress bar, a command-line updater). One listener per
// process; the protocol calls it on the thread that talks to the meter.
//
// Contract of a FlashProgressListener:
//  - Erasing(): the erase command of `target` (a target mode) has been sent; the meter is
//    erasing until its answer comes.
//  - Programming(): `progress` of the image being streamed. The first call comes before the
//    first block (done 0), the last one after the last block is answered (done == total),
//    and in between at most one every kMinReportIntervalMs of CurrentClock() time, so a
//    listener may draw on every call without slowing the stream.
//  - Neither may talk to the meter.
#include <cstdint>

struct FlashProgress {
    int target = 0;           // the target mode being programmed
    int64_t blocksDone = 0;   // blocks answered by the meter so far
    int64_t blocksTotal = 0;  // blocks of the image, the held-back one included
    // Estimated time until the last block is answered, from the pace so far; -1 until
    // kBlocksBeforeEstimate blocks have gone through.
    int64_t msLeft = -1;

    int Percent() const {
        return blocksTotal > 0 ? static_cast<int>(blocksDone * 100 / blocksTotal) : 100;
    }
};

inline constexpr uint64_t kMinReportIntervalMs = 50;  // at most 20 reports a second
inline constexpr int64_t kBlocksBeforeEstimate = 256;

class FlashProgressListener {
  public:
    virtual void Erasing(int target) = 0;
    virtual void Programming(const FlashProgress& progress) = 0;

  protected:
    ~FlashProgressListener() = default;
};

// nullptr: nobody listens (the default).
void SetFlashProgressListener(FlashProgressListener* listener);

// The protocol's side: counts the blocks of one ProgramFlash call and passes them on to the
// listener no more often than the contract allows.
class FlashProgressReport {
  public:
    FlashProgressReport(int target, int64_t blocksTotal);
    // One more block answered.
    void BlockDone() {
        ++progress_.blocksDone;
        if (listener_) MaybeReport();
    }
    // The image is through: the last report, whatever the interval.
    void Finished();

  private:
    void MaybeReport();
    void Report(uint64_t now);

    FlashProgressListener* listener_;
    FlashProgress progress_;
    uint64_t startMs_ = 0;
    uint64_t lastReportMs_ = 0;
};

// For EraseFlash.
void ReportErasing(int target);
