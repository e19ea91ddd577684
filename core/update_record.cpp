#include "core/update_record.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "core/escaped_text.h"
#include "link/identity.h"
#include "platform/clock.h"
#include "platform/sha256.h"
#include "platform/state_file.h"
#include "platform/wall_time.h"
#include "state/updater_state.h"

namespace {

constexpr const char* kFolderName = "tessal-update";
constexpr const char* kSuffix = ".log";

// "2026-12-12T20-15-03_": the part of a record's name that its start time makes.
constexpr size_t kTimeLength = 20;

std::string TimeOfName(const LocalTime& t) {
    char text[32];
    std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d-%02d-%02d_", t.year, t.month, t.day,
                  t.hour, t.minute, t.second);
    return text;
}

bool IsRecordName(const std::string& name) {
    static const char kShape[] = "dddd-dd-ddTdd-dd-dd_";
    if (name.size() <= kTimeLength + 4 || name.compare(name.size() - 4, 4, kSuffix) != 0)
        return false;
    for (size_t i = 0; i < kTimeLength; ++i) {
        bool digit = name[i] >= '0' && name[i] <= '9';
        if (kShape[i] == 'd' ? !digit : name[i] != kShape[i]) return false;
    }
    return true;
}

// Records that start in the same second for the same meter are told apart by a number:
// "<time>_<serial>.log" is the first, then "<time>_<serial>-2.log", "-3" and so on. This is the
// number in a record's name, 1 when it has none. A serial that itself ends in "-<number>" reads
// as numbered too; that only changes the order among the records of one second.
uint64_t NumberOfName(const std::string& name) {
    size_t end = name.size() - std::strlen(kSuffix);
    size_t start = end;
    while (start > kTimeLength && name[start - 1] >= '0' && name[start - 1] <= '9') --start;
    if (start == end || end - start > 18 || name[start] == '0' || name[start - 1] != '-') return 1;
    return std::stoull(name.substr(start, end - start));
}

// Oldest first: by start time, then by number. The names alone do not sort that way: "-10"
// comes before "-2" and both before the name without a number.
void SortByAge(std::vector<std::string>& records) {
    std::stable_sort(records.begin(), records.end(),
                     [](const std::string& a, const std::string& b) {
                         int time = a.compare(0, kTimeLength, b, 0, kTimeLength);
                         if (time != 0) return time < 0;
                         return NumberOfName(a) < NumberOfName(b);
                     });
}

// The meter's serial number, kept to characters any file system takes.
std::string SerialForName(const CString& resourceName) {
    std::string serial(SerialOf(resourceName).View());
    for (char& ch : serial) {
        bool plain = (ch >= '0' && ch <= '9') || (ch >= 'A' && ch <= 'Z') ||
                     (ch >= 'a' && ch <= 'z') || ch == '-' || ch == '.';
        if (!plain) ch = '_';
    }
    return serial.empty() ? "no-serial" : serial;
}

// The records folder as the record may use it: the user's own, or none. A folder that someone
// else owns or may write in could be theirs to point anywhere, and the pruning would delete
// files in it; the record is then left out rather than written there.
std::unique_ptr<HeldFolder> OpenRecordsFolder(const std::string& path, std::string* error) {
    std::unique_ptr<HeldFolder> folder = HeldFolder::Open(path, error);
    if (!folder) return nullptr;
    if (folder->Owner() != EffectiveUser()) {
        *error = "the folder " + path + " belongs to another user";
        return nullptr;
    }
    if ((folder->Permissions() & 022) != 0) {
        *error = "the folder " + path + " is writable by other users";
        return nullptr;
    }
    return folder;
}

// Only the newest kRecordsKept records stay; the session's own is never one to go.
void PruneRecords(const HeldFolder& folder, const std::string& own) {
    std::vector<std::string> records;
    for (const std::string& name : folder.Files())
        if (IsRecordName(name)) records.push_back(name);
    SortByAge(records);
    for (size_t i = 0; i + UpdateRecord::kRecordsKept < records.size(); ++i)
        if (records[i] != own) folder.RemoveFile(records[i]);
}

}  // namespace

std::string UpdateRecordFolder() {
    return StateFolder(kFolderName);
}

std::string UpdateRecordFolderShown() {
    return WithHomeAsTilde(UpdateRecordFolder());
}

UpdateRecord::UpdateRecord(const CString& resourceName) : UpdateRecord(resourceName, Setup{}) {}

UpdateRecord::UpdateRecord(const CString& resourceName, Setup setup) : setup_(std::move(setup)) {
    if (setup_.folder.empty()) setup_.folder = UpdateRecordFolder();
    if (setup_.startUnixMs == 0) setup_.startUnixMs = WallTimeMs();
    if (!setup_.complain) setup_.complain = [](const std::string& line) { PrintError(line); };
    clockAtStart_ = CurrentClock().NowMs();

    std::lock_guard<std::mutex> hold(mutex_);
    LocalTime start = LocalTimeOf(setup_.startUnixMs);
    const std::string stem = TimeOfName(start) + SerialForName(resourceName);
    auto nameWith = [&](uint64_t number) {
        return stem + (number == 1 ? "" : "-" + std::to_string(number)) + kSuffix;
    };
    // The next number after the highest one of this second and meter, rather than the first
    // free one: pruning frees the oldest names, and a new record under one of them would count
    // as the oldest and be the next to go. Another copy of the tool may take the same number
    // meanwhile; then the one after it is tried, for as long as names are taken.
    std::string error;
    std::unique_ptr<HeldFolder> folder = OpenRecordsFolder(setup_.folder, &error);
    uint64_t number = 1;
    if (folder)
        for (const std::string& name : folder->Files())
            if (IsRecordName(name) && nameWith(NumberOfName(name)) == name)
                number = std::max(number, NumberOfName(name) + 1);
    for (bool taken = true; folder && !file_ && taken; ++number)
        file_ = StateFile::Create(*folder, nameWith(number), &error, &taken);
    if (!file_) {
        Fail(error);
    } else {
        PruneRecords(*folder, file_->Path().substr(setup_.folder.size() + 1));
        char header[96];
        std::snprintf(header, sizeof header,
                      "Tessal_update update record, started %04d-%02d-%02d %02d:%02d:%02d\n",
                      start.year, start.month, start.day, start.hour, start.minute, start.second);
        if (!file_->Append(header, &error)) Fail(error);
    }
    // What was logged before the session began belongs to start-up, not to this record.
    logSeen_ = std::string(g_logText.View());
    previousConsole_ = &CurrentConsole();
    tap_ = std::make_unique<ConsoleTap>(*this, *previousConsole_);
    SetConsoleBackend(tap_.get());
}

UpdateRecord::~UpdateRecord() {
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
    int64_t now = setup_.startUnixMs + static_cast<int64_t>(CurrentClock().NowMs() - clockAtStart_);
    LocalTime t = LocalTimeOf(now);
    char text[16];
    std::snprintf(text, sizeof text, "%02d:%02d:%02d.%03d", t.hour, t.minute, t.second,
                  t.millisecond);
    return text;
}

void UpdateRecord::Fail(const std::string& why) {
    if (!failed_)
        setup_.complain("Tessal_update: the update record is not written (" + why +
                        "); the update goes on without it.");
    failed_ = true;
    file_.reset();
}

void UpdateRecord::Line(const char* kind, std::string_view text) {
    if (!file_) return;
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
    if (log.size() >= logSeen_.size() && log.substr(0, logSeen_.size()) == logSeen_) {
        added = log.substr(logSeen_.size());
    } else {
        if (!logPending_.empty()) Line("log", logPending_);
        logPending_.clear();
        added = log;
    }
    logSeen_ = std::string(log);
    logPending_ += added;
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
    CatchUpLog();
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
    ended_ = true;
    Sync();
}
