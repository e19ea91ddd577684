#pragma once
// How far an update is, on the command line. The figures are the flash protocol's own
// (link/flash_progress.h); the update flow says which stage comes next. Three ways to show it:
//  - kBar: one line redrawn in place on a terminal: stage, bar, blocks, percentage, time left;
//  - kLines: plain lines for a log: each stage, then each tenth of an image;
//  - kJson: one JSON object per stage and per percent (json_line.h).
// Writes only to `out`, and only from the thread that talks to the meter.
#include <functional>
#include <ostream>
#include <string>

#include "link/flash_progress.h"
#include "session/update_outcome.h"

class ProgressView final : public FlashProgressListener {
  public:
    enum class Style { kBar, kLines, kJson };
    // `columns`: the terminal's width now, 0 when not known; asked at each redraw of a kBar.
    ProgressView(std::ostream& out, Style style, std::function<int()> columns = {})
        : out_(out), style_(style), columns_(std::move(columns)) {}

    void Stage(UpdateStage stage);
    void Erasing(int target) override;
    void Programming(const FlashProgress& progress) override;
    // Ends a bar drawn in place, so that what is written next starts on a line of its own.
    void EndLine();

  private:
    // `step` and `target` name it in JSON, `text` says it on a line.
    void StageLine(const char* step, int target, const std::string& text);

    std::ostream& out_;
    Style style_;
    std::function<int()> columns_;
    UpdateStage stage_ = UpdateStage::kSwitching;
    int lastPercent_ = -1;
    bool barDrawn_ = false;
};

// "Image 1 [#####...............]  42/100 blocks  42%  0:07 left" (no time left before the
// protocol has an estimate). With `columns` > 0 it fits in columns - 1 characters: a shorter
// bar, then without the blocks, the time left and the bar, at last cut. Pure.
std::string ProgressBarText(UpdateStage stage, const FlashProgress& progress, int columns = 0);
