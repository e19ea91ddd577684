/*
 * Shows an update's progress in one of three styles. ProgressBarText builds the single-line form,
 * and ProgressView turns stage changes and the protocol's callbacks into bar redraws, log lines or
 * JSON objects. Stage and Erasing reset lastPercent_, so the first figure of each new step is
 * always written. barDrawn_ is shared between the bar redraw and EndLine, and StageLine ends an
 * open bar before writing its own line.
 */
#include "cli/progress_view.h"

#include <algorithm>
#include <cstdio>
#include <iterator>

#include "cli/json_line.h"
#include "session/progress_texts.h"

namespace {

constexpr int kBarWidth = 20;
constexpr int kNarrowBarWidth = 10;
// With kLines, a line is written when the percentage enters a new tenth, and at 100.
constexpr int kLineStepPercent = 10;

std::string TimeLeft(int64_t ms) {
    return ms < 0 ? std::string() : "  " + TimeLeftText(ms);
}

}  // namespace

std::string ProgressBarText(UpdateStage stage, const FlashProgress& progress, int columns) {
    const int percent = progress.Percent();
    auto bar = [percent](int width) {
        // Integer division rounds down: 42% of 20 gives 8 marks, and 99% gives 19 marks and one
        // dot, so the bar is full only at 100.
        const int filled = percent * width / 100;
        return " [" + std::string(static_cast<size_t>(filled), '#') +
               std::string(static_cast<size_t>(width - filled), '.') + "]";
    };
    char blocks[64];
    std::snprintf(blocks, sizeof blocks, "  %lld/%lld blocks",
                  static_cast<long long>(progress.blocksDone),
                  static_cast<long long>(progress.blocksTotal));
    char share[16];
    std::snprintf(share, sizeof share, "  %3d%%", percent);
    const std::string title = StageTitle(stage);
    const std::string left = TimeLeft(progress.msLeft);
    // From the widest form down, the first that fits; the last column stays free, since a line
    // that fills it wraps on some terminals and the next redraw would start a new line.
    const std::string forms[] = {
        title + bar(kBarWidth) + blocks + share + left,
        title + bar(kNarrowBarWidth) + blocks + share + left,
        title + bar(kNarrowBarWidth) + share + left,
        title + bar(kNarrowBarWidth) + share,
        title + share,
    };
    // kLines passes no width, so it always gets the widest form.
    if (columns <= 0) return forms[0];
    // One column is kept free. A width of 1 or less still leaves room for 1 character, not 0.
    const size_t room = static_cast<size_t>(std::max(columns - 1, 1));
    for (const std::string& form : forms)
        if (form.size() <= room) return form;
    // Even the title with its percentage is too wide, so it is cut to fit: at 10 columns its first
    // 9 characters remain.
    return forms[std::size(forms) - 1].substr(0, room);
}

void ProgressView::Stage(UpdateStage stage) {
    stage_ = stage;
    lastPercent_ = -1;
    // Other stages write nothing here. Their first output comes from Erasing or from the progress
    // figures.
    if (stage == UpdateStage::kSwitching) StageLine("switching", -1, StageTitle(stage));
}

void ProgressView::Erasing(int target) {
    lastPercent_ = -1;
    StageLine("erasing", target, ErasingLine(stage_, target));
}

void ProgressView::StageLine(const char* step, int target, const std::string& text) {
    EndLine();
    if (style_ == Style::kJson) {
        JsonLine line;
        line.Text("event", "stage").Text("stage", StageName(stage_)).Text("step", step);
        if (target >= 0) line.Number("target", target);
        out_ << line.Line() << std::flush;
        return;
    }
    out_ << text << "\n" << std::flush;
}

void ProgressView::Programming(const FlashProgress& progress) {
    const int percent = progress.Percent();
    switch (style_) {
        case Style::kBar:
            // Asked at each redraw: the bar follows a terminal that is made narrower or wider.
            out_ << "\r" << ProgressBarText(stage_, progress, columns_ ? columns_() : 0) << "\x1b[K"
                 << std::flush;
            // Marks the line as open, so that EndLine adds the line feed before any other output.
            barDrawn_ = true;
            break;
        case Style::kLines:
            if (percent == lastPercent_) return;
            // Skips percentages in the same tenth as the last line: after 42, the values 43 to 49
            // are dropped and 50 is written. 100 is written unless it was the last figure shown.
            if (lastPercent_ >= 0 &&
                percent / kLineStepPercent == lastPercent_ / kLineStepPercent && percent != 100)
                return;
            out_ << ProgressBarText(stage_, progress) << "\n" << std::flush;
            break;
        case Style::kJson: {
            // One object per distinct percentage; a repeated callback with the same figure writes
            // nothing.
            if (percent == lastPercent_) return;
            JsonLine line;
            line.Text("event", "progress")
                .Text("stage", StageName(stage_))
                .Number("target", progress.target)
                .Number("blocks_done", progress.blocksDone)
                .Number("blocks_total", progress.blocksTotal)
                .Number("percent", percent);
            if (progress.msLeft >= 0) line.Number("ms_left", progress.msLeft);
            out_ << line.Line() << std::flush;
            break;
        }
    }
    // Reached only when something was written, so the checks above compare against the last figure
    // actually shown.
    lastPercent_ = percent;
}

void ProgressView::EndLine() {
    // There is nothing to end unless a bar was drawn in place since the last line feed, so line
    // and JSON output never get an empty line.
    if (!barDrawn_) return;
    out_ << "\n" << std::flush;
    barDrawn_ = false;
}
