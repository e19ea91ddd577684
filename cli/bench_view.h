#pragma once
// What a run over several meters shows (bench_command.h): each meter's own update, told by the
// --json lines of the copy of the tool that runs it, laid out for the person or script reading.
//  - kBar: one line per meter (serial, stage, bar, percentage), the whole block redrawn in
//    place and each line fitted to the terminal's width; what a copy says on standard error is
//    kept for the summary instead of breaking the block;
//  - kLines: plain lines, each starting with the meter's serial number; the progress by tenths;
//  - kJson: every line of every copy with "serial" put first, and at the very end one
//    "summary" object.
// At the end, Summary() writes a table (serial, old version, new version, outcome, time) and
// names each meter that needs attention with what to do. Writes only to the given streams.
#include <cstdint>
#include <functional>
#include <ostream>
#include <string>
#include <vector>

#include "cli/json_reader.h"

struct BenchMeter {
    std::string serial;
    std::string oldVersion;  // as the meter told before the run; empty when it did not
    std::string newVersion;  // what the package makes of it
    // While it runs.
    std::string stage;  // "switching", "image 1", "image 2" (StageName), or empty
    std::string step;   // "erasing" while the target is erased
    int target = 0;     // the target being erased
    int64_t blocksDone = 0;
    int64_t blocksTotal = 0;
    int64_t msLeft = -1;
    int percent = -1;      // of the image being programmed; -1 before its first block
    bool written = false;  // the meter was sent the switch or more
    // Its end.
    bool ended = false;
    std::string outcome;  // "updated", "up to date", "failed", ...: as the outcome says
    int exitStatus = 0;   // the single update's exit status
    std::string status;   // the status text the update ended with
    std::string note;     // the last thing its copy said on standard error
    int64_t startedMs = 0;
    int64_t endedMs = 0;
};

// The exit status of the run: 0 when each single update's was 0, else the worst of them: a
// meter written and failed (1) before a meter missing or in use (3) before a refusal (2).
// Pure.
int WorstExitStatus(const std::vector<BenchMeter>& meters);
// What the person should do about a meter that did not end with 0; empty for one that did.
// `package` is the package file, for the command to recover it. Pure.
std::string AttentionText(const BenchMeter& meter, const std::string& package);
// The meter's line in the block drawn in place, in at most `columns` - 1 characters when
// `columns` > 0. Pure.
std::string MeterBarLine(const BenchMeter& meter, int columns);

class BenchView {
  public:
    enum class Style { kBar, kLines, kJson };
    BenchView(std::ostream& out, std::ostream& err, Style style, std::function<int()> columns,
              std::string package)
        : out_(out),
          err_(err),
          style_(style),
          columns_(std::move(columns)),
          package_(std::move(package)) {}

    Style GetStyle() const { return style_; }
    // From now on the block is drawn (a question put before it stays readable above it).
    void Begin() {
        live_ = true;
        if (style_ == Style::kBar) Redraw();
    }
    // A meter joins the run (a row of the block). Returns its index.
    size_t Add(BenchMeter meter);
    BenchMeter& Meter(size_t index) { return meters_[index]; }
    const std::vector<BenchMeter>& Meters() const { return meters_; }

    // One line its copy wrote on standard output: a --json object.
    void Output(size_t index, const std::string& line);
    // One line its copy wrote on standard error.
    void Error(size_t index, const std::string& line);
    // Its copy ended: `exitCode` as it exited, or the signal that ended it.
    void Ended(size_t index, int exitCode, int endedBySignal, int64_t nowMs);
    // A meter that needed no copy: it ends at once with `outcome` and `exitStatus`.
    void EndedUntouched(size_t index, const std::string& outcome, int exitStatus,
                        const std::string& note);
    // A line of the run's own (not of one meter), written above the block.
    void Say(const std::string& text);
    // A meter that ended leaves the block, told by one line above it (for a run that goes on
    // as long as meters come).
    void Retire(size_t index);

    // The table and what needs attention; with kJson the summary object.
    void Summary();

  private:
    void Redraw();
    void Above(const std::string& text);
    std::string ResultLine(const BenchMeter& meter) const;

    std::ostream& out_;
    std::ostream& err_;
    Style style_;
    std::function<int()> columns_;
    std::string package_;
    std::vector<BenchMeter> meters_;
    std::vector<size_t> block_;  // the meters drawn in the block, in order
    size_t drawnLines_ = 0;      // lines of the block on the screen now, cursor below them
    int lastSignal_ = 0;
    bool live_ = false;
};
