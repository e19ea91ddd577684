/*
 * Writes one session's record file, each line stamped with its local time, and copies the console
 * output and the growing protocol log into it. The constructor makes the file and then puts a
 * ConsoleTap in front of the current console backend, which the destructor puts back. Each public
 * call takes mutex_, catches up the log, writes any half-ended lines, then its own lines, and
 * syncs to disk at confirmations, stages and the outcome. The first write failure drops the file,
 * so every later line is skipped.
 */
#include "core/update_record.h"

#include <cstdio>

#include "platform/clock.h"
#include "platform/escaped_text.h"
#include "platform/sha256.h"
#include "platform/state_file.h"
#include "platform/wall_time.h"
#include "state/updater_state.h"

UpdateRecord::UpdateRecord(const CString& resourceName) : UpdateRecord(resourceName, Setup{}) {}

UpdateRecord::UpdateRecord(const CString& resourceName, Setup setup) : setup_(std::move(setup)) {
    if (setup_.folder.empty()) setup_.folder = UpdateRecordFolder();
    if (setup_.startUnixMs == 0) setup_.startUnixMs = WallTimeMs();
    if (!setup_.complain) setup_.complain = [](const std::string& line) { PrintError(line); };
    clockAtStart_ = CurrentClock().NowMs();

    // The lock is held from here on because Fail and Line expect mutex_ to be held.
    std::lock_guard<std::mutex> hold(mutex_);
    LocalTime start = LocalTimeOf(setup_.startUnixMs);
    std::string error;
    file_ = CreateRecordFile(setup_.folder, start, resourceName, &error);
    if (!file_) {
        Fail(error);
    } else {
        char header[96];
        std::snprintf(header, sizeof header,
                      "Tessal_update update record, started %04d-%02d-%02d %02d:%02d:%02d\n",
                      start.year, start.month, start.day, start.hour, start.minute, start.second);
        if (!file_->Append(header, &error)) Fail(error);
    }
    // What was logged before the session began belongs to start-up, not to this record.
    logSeen_ = std::string(g_logText.View());
    // The tap goes in last, once the file and logSeen_ are ready; text still reaches the previous
    // backend through it.
    previousConsole_ = &CurrentConsole();
    tap_ = std::make_unique<ConsoleTap>(*this, *previousConsole_);
    SetConsoleBackend(tap_.get());
}

UpdateRecord::~UpdateRecord() {
    // The previous backend goes back before the lock is taken, so no more console text reaches
    // this record while it ends.
    SetConsoleBackend(previousConsole_);
    std::lock_guard<std::mutex> hold(mutex_);
    CatchUpLog();
    FlushPending();
    if (!ended_) Line("outcome", "(the session ended before its outcome)");
    Sync();
}

std::string UpdateRecord::Path() const {
    std::lock_guard<std::mutex> hold(mutex_);
    return file_ ? file_->Path() : std::string();
}

std::string UpdateRecord::Stamp() const {
    // The start's wall time plus what CurrentClock counted since the constructor: a start at
    // 20:15:03.000 with 1500 ms elapsed gives "20:15:04.500".
    int64_t now = setup_.startUnixMs + static_cast<int64_t>(CurrentClock().NowMs() - clockAtStart_);
    LocalTime t = LocalTimeOf(now);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                  t.millisecond);
    return text;
}

void UpdateRecord::Fail(const std::string& why) {
    // Only the first failure is reported; later ones pass silently.
    if (!failed_)
        setup_.complain("Tessal_update: the update record is not written (" + why +
                        "); the update goes on without it.");
    failed_ = true;
    // With file_ gone, Line drops every later line.
    file_.reset();
}

void UpdateRecord::Line(const char* kind, std::string_view text) {
    if (!file_) return;
    // Line feeds are escaped so that each entry stays one line of the file.
    std::string line = Stamp() + " " + kind + ": " + EscapedText(text, LineFeeds::kEscaped) + "\n";
    std::string error;
    if (!file_->Append(line, &error)) Fail(error);
}

void UpdateRecord::Sync() {
    std::string error;
    if (file_ && !file_->Sync(&error)) Fail(error);
}

// The protocol log is a text that grows, and starts anew on every connect; what is new since
// the last look is recorded line by line.
void UpdateRecord::CatchUpLog() {
    std::string_view log = g_logText.View();
    std::string_view added;
    // If the log still begins with what was seen, only its tail is new. Otherwise it started anew,
    // so the old log's unended line is written and the whole log counts as new. Example: seen
    // "A\nB", now "A\nB C\n", adds " C\n" and writes the line "B C".
    if (log.size() >= logSeen_.size() && log.substr(0, logSeen_.size()) == logSeen_) {
        added = log.substr(logSeen_.size());
    } else {
        if (!logPending_.empty()) Line("log", logPending_);
        logPending_.clear();
        added = log;
    }
    logSeen_ = std::string(log);
    logPending_ += added;
    // Each complete line is written; the unended rest stays in logPending_.
    for (size_t end; (end = logPending_.find('\n')) != std::string::npos;) {
        Line("log", std::string_view(logPending_).substr(0, end));
        logPending_.erase(0, end + 1);
    }
}

void UpdateRecord::FlushPending() {
    if (!logPending_.empty()) Line("log", logPending_);
    logPending_.clear();
    if (!consolePending_.empty()) Line("console", consolePending_);
    consolePending_.clear();
}

// Console lines as a terminal shows them: a carriage return starts the line over, so a
// progress count leaves its last value.
void UpdateRecord::ConsoleText(std::string_view text) {
    std::lock_guard<std::mutex> hold(mutex_);
    // The log is caught up first so that its lines come before this console text, in the order
    // they happened.
    CatchUpLog();
    // Example: "50%\r60%\n" records only "60%".
    for (char ch : text) {
        if (ch == '\n') {
            Line("console", consolePending_);
            consolePending_.clear();
        } else if (ch == '\r') {
            consolePending_.clear();
        } else {
            consolePending_ += ch;
        }
    }
}

void UpdateRecord::ConsoleTap::Write(std::string_view text) {
    next_.Write(text);
    record_.ConsoleText(text);
}

int UpdateRecord::ConsoleTap::ReadKey(bool echo) {
    {
        std::lock_guard<std::mutex> hold(record_.mutex_);
        record_.CatchUpLog();
        record_.FlushPending();
        record_.Line("console", "(waits for a key)");
    }
    return next_.ReadKey(echo);
}

void UpdateRecord::Meter(const CString& identity, const CString& resource) {
    std::lock_guard<std::mutex> hold(mutex_);
    Line("meter", identity.View());
    Line("resource", resource.View());
}

void UpdateRecord::Package(const CString& path, const uint8_t* bytes, size_t size) {
    std::string digest = "(the file can't be read)";
    if (bytes) {
        Sha256 hash;
        hash.Update(bytes, size);
        digest = hash.HexDigest();
    }
    std::lock_guard<std::mutex> hold(mutex_);
    Line("package", path.View());
    Line("package SHA-256", digest);
}

void UpdateRecord::ImageFacts(int image, const CString& version, const CString& vid,
                              const CString& pid) {
    std::string facts = "version " + std::string(version.View()) + ", VID " +
                        std::string(vid.View()) + ", PID " + std::string(pid.View());
    std::lock_guard<std::mutex> hold(mutex_);
    // Any image number other than 1 is written as "image 2".
    Line(image == 1 ? "image 1" : "image 2", facts);
}

void UpdateRecord::Confirmation(const CString& question, bool yes) {
    std::lock_guard<std::mutex> hold(mutex_);
    Line("question", question.View());
    Line("answer", yes ? "Yes" : "No");
    Sync();
}

void UpdateRecord::Stage(const char* what) {
    std::lock_guard<std::mutex> hold(mutex_);
    CatchUpLog();
    FlushPending();
    Line("stage", what);
    Sync();
}

void UpdateRecord::Outcome(const CString& text) {
    std::lock_guard<std::mutex> hold(mutex_);
    CatchUpLog();
    FlushPending();
    Line("outcome", text.View());
    // ended_ keeps the destructor from adding its early-end outcome.
    ended_ = true;
    Sync();
}
