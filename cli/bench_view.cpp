/*
 * Turns the --json lines that each meter's own copy of the tool writes into what a run over
 * several meters shows, in one of three styles. Output parses each line, folds it into that
 * meter's BenchMeter record and then writes it out in the chosen style. Error keeps standard-error
 * lines as the meter's note. Ended and EndedUntouched close a record, and Ended makes up an
 * outcome when the copy gave none. In the bar style Redraw rewrites the block of live meters in
 * place with terminal escape sequences, drawnLines_ counting the block's lines above the cursor,
 * and Above and Retire write lines above that block; Summary reads the finished records.
 */
#include "cli/bench_view.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cstdio>
#include <cstring>
#include <optional>

#include "cli/flash_command.h"
#include "cli/json_line.h"
#include "cli/progress_view.h"
#include "platform/escaped_text.h"
#include "platform/signal_hold.h"
#include "session/progress_texts.h"
#include "session/update_outcome.h"

namespace {

// In the lines style progress is shown once per this many percent: a meter reporting 7, 12, 19 and
// 23 shows 7, 12 and 23 (see Output).
constexpr int kLineStepPercent = 10;

// The stage a --json line names ("switching", "image 1", "image 2").
std::optional<UpdateStage> StageNamed(const std::string& name) {
    // Only these three stages are known; any other name, the empty one included, gives nullopt,
    // which callers treat as no stage to show yet.
    for (UpdateStage stage : {UpdateStage::kSwitching, UpdateStage::kImage1, UpdateStage::kImage2})
        if (name == StageName(stage)) return stage;
    return std::nullopt;
}

// A whole number the copy wrote, or `otherwise` for one missing, malformed or out of range.
int64_t NumberOf(const JsonObject& object, const char* key, int64_t otherwise) {
    auto found = object.find(key);
    if (found == object.end()) return otherwise;
    const std::string& text = found->second;
    int64_t value = 0;
    // The whole text must be the number: "12.5" stops at the dot and "12 " at the space, so both
    // give `otherwise`, as does a value beyond int64_t, which from_chars reports as out of range.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    return error == std::errc() && end == text.data() + text.size() ? value : otherwise;
}

std::string TextOf(const JsonObject& object, const char* key) {
    // A missing key gives an empty string, the same as a key that holds an empty text.
    auto found = object.find(key);
    return found == object.end() ? std::string() : found->second;
}

// What a meter said, on one line of ours.
std::string OneLine(const std::string& text) {
    return EscapedText(text, LineFeeds::kEscaped);
}

// The path as a shell takes it back, for a command the person may paste.
std::string ShellWord(const std::string& text) {
    // Plain means nonempty and made only of letters, digits and the listed punctuation; the `ch !=
    // '\0'` test is needed because strchr also finds the terminating NUL, which would let a NUL
    // byte pass as plain.
    const bool plain = !text.empty() && std::all_of(text.begin(), text.end(), [](char ch) {
        return std::isalnum(static_cast<unsigned char>(ch)) ||
               (ch != '\0' && std::strchr("_./-+:,=@%", ch));
    });
    if (plain) return text;
    // Control bytes can't be shown as they are; the escaped path at least shows which it is.
    if (std::any_of(text.begin(), text.end(),
                    [](char ch) { return static_cast<unsigned char>(ch) < 0x20 || ch == 0x7F; }))
        return OneLine(text);
    // Anything else is single-quoted, each quote inside being closed, escaped and reopened: it's
    // becomes 'it'\''s'.
    std::string quoted = "'";
    for (char ch : text) quoted += ch == '\'' ? std::string("'\\''") : std::string(1, ch);
    return quoted + "'";
}

std::string LastLineOf(const std::string& text) {
    // Trailing line feeds and NUL bytes are dropped first, so "a\nb\n" gives "b" rather than the
    // empty text after the last line feed.
    std::string trimmed = text;
    while (!trimmed.empty() && (trimmed.back() == '\n' || trimmed.back() == '\0'))
        trimmed.pop_back();
    const size_t cut = trimmed.rfind('\n');
    return cut == std::string::npos ? trimmed : trimmed.substr(cut + 1);
}

std::string Fitted(std::string text, int columns) {
    // Keeps at most columns - 1 bytes, leaving the terminal's last column unused; a width of 0 or
    // less, as Above passes, leaves the text whole.
    if (columns > 0 && text.size() > static_cast<size_t>(columns - 1))
        text.resize(static_cast<size_t>(std::max(columns - 1, 0)));
    return text;
}

std::string Duration(int64_t ms) {
    // Negative spans count as 0; 125000 ms gives "2:05", and minutes are never folded into hours.
    const int64_t seconds = std::max<int64_t>(ms, 0) / 1000;
    char text[32];
    std::snprintf(text, sizeof text, "%lld:%02lld", static_cast<long long>(seconds / 60),
                  static_cast<long long>(seconds % 60));
    return text;
}

int Severity(int exitStatus) {
    // Ranks a status for WorstExitStatus: updated lowest, then refused, then no meter, and every
    // other status, a failure or 128 + N alike, highest.
    switch (exitStatus) {
        case kExitUpdated:
            return 0;
        case kExitRefused:
            return 1;
        case kExitNoMeter:
            return 2;
        default:
            return 3;
    }
}

// The bar's figures as the meter's copy last reported them.
FlashProgress ProgressOf(const BenchMeter& meter) {
    FlashProgress progress;
    progress.blocksDone = meter.blocksDone;
    progress.blocksTotal = meter.blocksTotal;
    progress.msLeft = meter.msLeft;
    return progress;
}

// A line a copy writes when a signal is held: the run says it once for all of them.
bool IsHeldSignalLine(const std::string& line) {
    // A cheap filter first: the line must start with "SIG" and hold a space; only then is it
    // compared with the held-signal text of each signal from 1 to 64.
    const size_t name = line.find(' ');
    if (name == std::string::npos || line.rfind("SIG", 0) != 0) return false;
    for (int signal = 1; signal < 65; ++signal)
        if (line == HeldSignalText(signal)) return true;
    return false;
}

}  // namespace

int WorstExitStatus(const std::vector<BenchMeter>& meters) {
    // Starts from 0 and is replaced only on a strictly higher rank, so among equal ranks the first
    // meter's status wins; an empty list gives 0.
    int worst = 0;
    for (const BenchMeter& meter : meters)
        if (Severity(meter.exitStatus) > Severity(worst)) worst = meter.exitStatus;
    return worst;
}

std::string AttentionText(const BenchMeter& meter, const std::string& package) {
    const std::string serial = OneLine(meter.serial);
    // The recovery command names the package in a form a shell reads back, and the serial escaped
    // onto one line.
    const std::string again = "tessal-flash update " + ShellWord(package) + " --meter " + serial;
    // The meter's words come from its status text when it has one, else from its last
    // standard-error line, and only their last line is kept.
    const std::string said = OneLine(LastLineOf(meter.status.empty() ? meter.note : meter.status));
    switch (meter.exitStatus) {
        case kExitUpdated:
            return {};
        case kExitRefused:
            return serial + ": " + meter.outcome + ", nothing was written to it" +
                   (said.empty() ? "" : ": " + said);
        case kExitNoMeter:
            return serial + ": not updated, it was missing or in use" +
                   (meter.note.empty() ? "" : " (" + OneLine(meter.note) + ")") +
                   "; once it is free, run " + again;
        default:
            return serial + ": " + meter.outcome +
                   " after the meter was written; recover it now with " + again +
                   (said.empty() ? "" : " (" + said + ")");
    }
}

std::string MeterBarLine(const BenchMeter& meter, int columns) {
    const std::string prefix = OneLine(meter.serial) + "  ";
    // The width left for the bar after the serial prefix: at least 1 when the terminal's width is
    // known, 0 when it is not.
    const int room = columns > 0 ? std::max(columns - static_cast<int>(prefix.size()), 1) : 0;
    const std::optional<UpdateStage> stage = StageNamed(meter.stage);
    std::string rest;
    // An ended meter shows its outcome, plus its last words when it did not end with 0; a running
    // one shows, in this order of preference, the erasing line, the bar once a percentage has
    // come, the stage title, or that it is still being identified.
    if (meter.ended) {
        rest = meter.outcome;
        if (meter.exitStatus != 0) {
            const std::string said = LastLineOf(meter.status.empty() ? meter.note : meter.status);
            if (!said.empty()) rest += ": " + OneLine(said);
        }
    } else if (stage && meter.step == "erasing") {
        rest = ErasingLine(*stage, meter.target);
    } else if (stage && meter.percent >= 0) {
        return Fitted(prefix + ProgressBarText(*stage, ProgressOf(meter), room), columns);
    } else if (stage) {
        rest = StageTitle(*stage);
    } else {
        rest = "identifying the meter";
    }
    return Fitted(prefix + rest, columns);
}

size_t BenchView::Add(BenchMeter meter) {
    // An index stays valid for the whole run: meters_ only grows, and Retire takes the index out
    // of block_ alone.
    meters_.push_back(std::move(meter));
    const size_t index = meters_.size() - 1;
    block_.push_back(index);
    if (style_ == Style::kBar) Redraw();
    return index;
}

void BenchView::Output(size_t index, const std::string& line) {
    BenchMeter& meter = meters_[index];
    std::optional<JsonObject> parsed = ReadJsonLine(line);
    // A line that is not a JSON object is handled as if the copy had written it on standard error.
    if (!parsed) {
        Error(index, line);
        return;
    }
    const JsonObject& event = *parsed;
    const std::string kind = TextOf(event, "event");
    // A bare "{}" becomes {"serial":...}; otherwise the copy's opening brace is replaced, so
    // {"event":"stage",...} becomes {"serial":"S1","event":"stage",...}.
    if (style_ == Style::kJson) {
        // The copy's own line, as it wrote it, with the meter's serial number first.
        out_ << "{\"serial\":" << JsonQuoted(meter.serial)
             << (line.size() > 2 ? "," + line.substr(1) : std::string("}")) << "\n"
             << std::flush;
    }
    const std::string tag = OneLine(meter.serial) + ": ";
    bool show = false;
    std::string shown;
    if (kind == "stage") {
        meter.stage = TextOf(event, "stage");
        meter.step = TextOf(event, "step");
        meter.target = static_cast<int>(NumberOf(event, "target", 0));
        // A new stage resets percent to -1, so the first progress line of the next image is shown
        // whatever its figure; any stage line also marks the meter as written, which Ended relies
        // on.
        meter.percent = -1;
        meter.written = true;
        if (std::optional<UpdateStage> stage = StageNamed(meter.stage)) {
            show = true;
            shown =
                meter.step == "erasing" ? ErasingLine(*stage, meter.target) : StageTitle(*stage);
        }
    } else if (kind == "progress") {
        meter.stage = TextOf(event, "stage");
        meter.step.clear();
        const int before = meter.percent;
        meter.blocksDone = NumberOf(event, "blocks_done", 0);
        meter.blocksTotal = NumberOf(event, "blocks_total", 0);
        meter.msLeft = NumberOf(event, "ms_left", -1);
        meter.percent = static_cast<int>(NumberOf(event, "percent", 0));
        std::optional<UpdateStage> stage = StageNamed(meter.stage);
        // Shown at the first report after a stage line and whenever the percentage enters another
        // tenth.
        if (stage && (before < 0 || meter.percent / kLineStepPercent != before / kLineStepPercent ||
                      (meter.percent == 100 && before != 100))) {
            show = true;
            shown = ProgressBarText(*stage, ProgressOf(meter));
        }
    } else if (kind == "status") {
        // Status texts add up over the run; an outcome line that carries its own status replaces
        // them all.
        meter.status += TextOf(event, "text");
        show = true;
        shown = TextOf(event, "text");
    } else if (kind == "refused") {
        meter.note = TextOf(event, "text");
    } else if (kind == "outcome") {
        meter.outcome = TextOf(event, "outcome");
        // An outcome without a readable exit_status counts as 1.
        meter.exitStatus = static_cast<int>(NumberOf(event, "exit_status", 1));
        if (event.count("status")) meter.status = TextOf(event, "status");
    }
    switch (style_) {
        case Style::kBar:
            Redraw();
            break;
        case Style::kLines:
            if (!show) break;
            // Each piece between line feeds gets its own tagged line, and empty pieces are
            // skipped; the loop runs up to at == size so that a last piece with no line feed is
            // still taken.
            for (size_t at = 0; at <= shown.size();) {
                size_t end = shown.find('\n', at);
                if (end == std::string::npos) end = shown.size();
                const std::string piece = shown.substr(at, end - at);
                if (!piece.empty()) out_ << tag << EscapedText(piece, LineFeeds::kEscaped) << "\n";
                at = end + 1;
            }
            out_ << std::flush;
            break;
        case Style::kJson:
            break;
    }
}

void BenchView::Error(size_t index, const std::string& line) {
    BenchMeter& meter = meters_[index];
    // Blank lines and the copies' own held-signal notices are dropped, since the run shows one
    // notice for all of them; anything else becomes the meter's note.
    if (line.empty() || IsHeldSignalLine(line)) return;
    meter.note = line;
    // In place, the block stays whole: what a copy says is kept for the summary.
    if (style_ == Style::kBar) return;
    err_ << OneLine(meter.serial) << ": " << OneLine(line) << "\n" << std::flush;
}

void BenchView::Ended(size_t index, int exitCode, int endedBySignal, int64_t nowMs) {
    BenchMeter& meter = meters_[index];
    meter.ended = true;
    meter.endedMs = nowMs;
    // Only a copy that wrote no outcome line gets one made up here; one that wrote its own keeps
    // its outcome and status.
    if (meter.outcome.empty()) {
        // Its copy ended without telling how the update ended: killed, or crashed.
        meter.outcome = endedBySignal ? "ended by " + SignalName(endedBySignal)
                                      : "ended with exit status " + std::to_string(exitCode);
        // Written or not, nobody can say what the meter holds now unless it was never touched.
        const bool untouched =
            !meter.written && (exitCode == kExitRefused || exitCode == kExitNoMeter);
        meter.exitStatus = untouched ? exitCode : kExitFailed;
        // In the JSON style the made-up outcome is written as an outcome line, so every meter ends
        // with one whether or not its copy wrote it.
        if (style_ == Style::kJson)
            out_ << JsonLine()
                        .Text("serial", meter.serial)
                        .Text("event", "outcome")
                        .Text("outcome", meter.outcome)
                        .Number("exit_status", meter.exitStatus)
                        .Line()
                 << std::flush;
    }
    // The lines style tells every end, made up or not; in the JSON style the copy's own outcome
    // line was already passed through by Output.
    if (style_ == Style::kLines)
        out_ << OneLine(meter.serial) << ": " << meter.outcome << "\n" << std::flush;
    if (style_ == Style::kBar) Redraw();
}

void BenchView::EndedUntouched(size_t index, const std::string& outcome, int exitStatus,
                               const std::string& note) {
    BenchMeter& meter = meters_[index];
    meter.ended = true;
    meter.outcome = outcome;
    meter.exitStatus = exitStatus;
    meter.note = note;
    // No copy ran, so its time is zero: endedMs is set to startedMs.
    meter.endedMs = meter.startedMs;
    switch (style_) {
        case Style::kBar:
            Redraw();
            break;
        case Style::kLines:
            out_ << OneLine(meter.serial) << ": " << outcome
                 << (note.empty() ? "" : " (" + OneLine(note) + ")") << "\n"
                 << std::flush;
            break;
        case Style::kJson: {
            JsonLine line;
            line.Text("serial", meter.serial)
                .Text("event", "outcome")
                .Text("outcome", outcome)
                .Number("exit_status", exitStatus);
            if (!note.empty()) line.Text("text", note);
            out_ << line.Line() << std::flush;
            break;
        }
    }
}

void BenchView::Say(const std::string& text) {
    switch (style_) {
        case Style::kBar:
            Above(text);
            break;
        case Style::kLines:
            out_ << text << "\n" << std::flush;
            break;
        case Style::kJson:
            out_ << JsonLine().Text("event", "note").Text("text", text).Line() << std::flush;
            break;
    }
}

void BenchView::Retire(size_t index) {
    // Drops the meter from the block only; its record stays in meters_ for Summary.
    block_.erase(std::remove(block_.begin(), block_.end(), index), block_.end());
    if (style_ == Style::kBar) Above(ResultLine(meters_[index]));
}

std::string BenchView::ResultLine(const BenchMeter& meter) const {
    std::string line = OneLine(meter.serial) + ": " + meter.outcome;
    if (!meter.newVersion.empty() && meter.exitStatus == 0)
        line += " (" + OneLine(meter.newVersion) + ")";
    if (meter.exitStatus != 0) line += "; " + AttentionText(meter, package_);
    return line;
}

void BenchView::Above(const std::string& text) {
    // \x1b[nF moves to the start of the line n lines up, the top of the block, and \x1b[J clears
    // from there down, so the text takes the block's place and Redraw draws the whole block again
    // below it.
    if (drawnLines_ > 0) out_ << "\x1b[" << drawnLines_ << "F\x1b[J";
    drawnLines_ = 0;
    out_ << Fitted(text, 0) << "\n";
    Redraw();
}

void BenchView::Redraw() {
    if (!live_) return;
    // With no width function the lines are not cut.
    const int columns = columns_ ? columns_() : 0;
    // A held signal is acknowledged on the terminal below the block, by a line of its own: the
    // block is drawn again under it.
    if (int signal = SignalHold::Pending(); signal != lastSignal_) {
        // lastSignal_ is updated even when no block is on screen, so the acknowledgement is
        // written only if a block was already drawn when the change was first seen.
        lastSignal_ = signal;
        if (drawnLines_ > 0) {
            out_ << "\x1b[" << drawnLines_ + 1 << "F\x1b[J" << HeldSignalAcknowledgement(signal)
                 << "\n";
            drawnLines_ = 0;
        }
    }
    // Each redraw goes back to the block's top and overwrites it line by line, \x1b[K clearing
    // what a longer old line left; if the block shrank, from 3 lines drawn to 2, \x1b[J clears the
    // line no longer covered.
    if (drawnLines_ > 0) out_ << "\x1b[" << drawnLines_ << "F";
    for (size_t index : block_) out_ << MeterBarLine(meters_[index], columns) << "\x1b[K\n";
    if (block_.size() < drawnLines_) out_ << "\x1b[J";
    drawnLines_ = block_.size();
    out_ << std::flush;
}

void BenchView::Summary() {
    int updated = 0, current = 0;
    for (const BenchMeter& meter : meters_) {
        // Only meters that ended with 0 are counted: those whose outcome is "updated" as updated,
        // and any other outcome as already on the package.
        if (meter.exitStatus != 0) continue;
        (meter.outcome == "updated" ? updated : current)++;
    }
    const int status = WorstExitStatus(meters_);
    if (style_ == Style::kJson) {
        std::vector<JsonLine> results;
        for (const BenchMeter& meter : meters_) {
            JsonLine result;
            result.Text("serial", meter.serial)
                .Text("old_version", meter.oldVersion)
                .Text("new_version", meter.newVersion)
                .Text("outcome", meter.outcome)
                .Number("exit_status", meter.exitStatus)
                .Number("ms", meter.endedMs - meter.startedMs);
            // The attention text goes only with meters that did not end with 0.
            if (meter.exitStatus != 0) result.Text("attention", AttentionText(meter, package_));
            results.push_back(std::move(result));
        }
        out_ << JsonLine()
                    .Text("event", "summary")
                    .Number("meters", static_cast<int64_t>(meters_.size()))
                    .Number("updated", updated)
                    .Number("up_to_date", current)
                    .Number("exit_status", status)
                    .Objects("results", results)
                    .Line()
             << std::flush;
        return;
    }
    // The meters' own texts are escaped; the widest of each column sets its width.
    const std::vector<std::string> head = {"serial", "old version", "new version", "outcome",
                                           "time"};
    std::vector<std::vector<std::string>> rows = {head};
    for (const BenchMeter& meter : meters_)
        rows.push_back({OneLine(meter.serial),
                        meter.oldVersion.empty() ? "-" : OneLine(meter.oldVersion),
                        meter.newVersion.empty() ? "-" : OneLine(meter.newVersion), meter.outcome,
                        Duration(meter.endedMs - meter.startedMs)});
    std::vector<size_t> widths(head.size(), 0);
    for (const auto& row : rows)
        for (size_t c = 0; c < row.size(); ++c) widths[c] = std::max(widths[c], row[c].size());
    out_ << "\n";
    for (const auto& row : rows) {
        std::string line;
        for (size_t c = 0; c < row.size(); ++c) {
            std::string cell = row[c];
            // Every column but the last is padded to its widest cell plus two spaces: with serials
            // S1 and S10 the serial column is 8 wide, set by the heading "serial" (6 + 2).
            if (c + 1 < row.size()) cell.resize(widths[c] + 2, ' ');
            line += cell;
        }
        out_ << line << "\n";
    }
    // Updated plus already current is the count on the package, so 5 of 6 means exactly one meter
    // did not end with 0, and that meter is listed below.
    out_ << updated + current << " of " << meters_.size() << " meters on the package's firmware ("
         << updated << " updated, " << current << " already on it).\n";
    for (const BenchMeter& meter : meters_)
        if (meter.exitStatus != 0)
            out_ << "Needs attention: " << AttentionText(meter, package_) << "\n";
    out_ << std::flush;
}
