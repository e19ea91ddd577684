/*
 * Wraps another InstrumentBackend and logs every List, Open, connection call and close as a
 * numbered line in a recording file. The backend and each RecordingConnection share one Recorder
 * through shared_ptr. Each connection passes its calls to the inner connection and logs the
 * results afterwards; the bytes of a write are captured before the call. The Recorder stamps each
 * event with the milliseconds since the previous one and, when asked, swaps learned serial numbers
 * for placeholders. It writes the head when the file opens and the end line when its last owner
 * lets go.
 */
#include "platform/visa/recording_backend.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>

#include "platform/clock.h"
#include "platform/sha256.h"
#include "platform/visa/recording_format.h"

namespace {

// Only the exact value "1" turns a choice on; "true" or "yes" leave it off.
bool TurnedOn(const char* variable) {
    const char* value = std::getenv(variable);
    return value && std::string(value) == "1";
}

// The serial number field of a resource name ("USB0::vid::pid::<serial>::INSTR"), or "".
std::string SerialIn(const std::string& name) {
    size_t start = 0;
    // Skips three "::" separators; in "USB0::0x1234::0x5678::ABC::INSTR" start lands on "ABC" and
    // the next "::" ends the serial.
    for (int field = 0; field < 3; ++field) {
        size_t separator = name.find("::", start);
        if (separator == std::string::npos) return {};
        start = separator + 2;
    }
    size_t end = name.find("::", start);
    // A name without a closing separator, such as "USB0::a::b::ABC", gives "".
    return end == std::string::npos ? std::string() : name.substr(start, end - start);
}

}  // namespace

RecordingChoices RecordingChoicesFromEnvironment() {
    return RecordingChoices{TurnedOn(kRecordPayloadVariable), TurnedOn(kRecordHideSerialsVariable)};
}

// The file and what is written to it; shared by the backend and its connections, which may
// outlive it.
class RecordingBackend::Recorder {
  public:
    Recorder(const std::string& file, RecordingChoices choices)
        : file_(file), choices_(choices), lastMs_(CurrentClock().NowMs()) {
        // The head is written only when the file opened; otherwise fd_ stays -1 and every later
        // Put does nothing.
        if (Open()) Put(RecordingHead(choices.blocksWhole, choices.hideSerials));
    }
    ~Recorder() {
        // Runs once the backend and every connection have dropped the Recorder, so the end line
        // counts all exchanges.
        Put(RecordingEnd(exchanges_));
        if (fd_ >= 0) close(fd_);
    }

    // Connection numbers start at 1; events that the backend logs itself (List, Open) carry 0.
    int NextConnection() { return ++connections_; }

    // Writes `event` as the next exchange, serial numbers hidden where asked.
    void Log(RecordedEvent event) {
        const uint64_t now = CurrentClock().NowMs();
        // The gap before the first event is measured from the Recorder's construction.
        event.afterMs = now - lastMs_;
        lastMs_ = now;
        if (event.kind == RecordedEvent::Kind::kList) {
            // Serials are learned before anything is hidden, so a serial seen for the first time
            // in this list is already replaced on this same line.
            for (const std::string& name : event.names) Learn(name);
            NoteChanges(event.names);
        }
        if (event.kind == RecordedEvent::Kind::kOpen) Learn(event.name);
        event.name = Hidden(event.name);
        event.bytes = Hidden(event.bytes);
        for (std::string& name : event.names) name = Hidden(name);
        // exchanges_ is incremented before use, so lines are numbered from 1.
        Put(RecordingLine(++exchanges_, event));
    }

    // A write as the recording keeps it: text in full, binary bytes by their hash unless the
    // person asked for them whole.
    void Keep(const ViByte* bytes, ViUInt32 count, RecordedEvent* event) const {
        std::string sent(reinterpret_cast<const char*>(bytes), count);
        event->count = count;
        // Text is kept whole; any other bytes keep only their count and SHA-256 hex digest, unless
        // blocksWhole asks for them in full.
        if (choices_.blocksWhole || IsText(sent)) {
            event->bytes = std::move(sent);
            return;
        }
        Sha256 hash;
        hash.Update(bytes, count);
        event->digest = hash.HexDigest();
    }

  private:
    bool Open() {
        struct stat there {};
        // Something that is there and not a regular file is refused before it is opened: a
        // FIFO would answer the open with a reason of its own, a folder with another.
        if (stat(file_.c_str(), &there) == 0 && !S_ISREG(there.st_mode))
            return Stop("not a regular file");
        // O_NONBLOCK keeps the open from waiting on a FIFO that appeared after the stat check;
        // there is no O_TRUNC, so nothing is cut before fstat confirms a regular file.
        fd_ = open(file_.c_str(), O_WRONLY | O_CREAT | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0644);
        if (fd_ < 0) return Stop(std::strerror(errno));
        struct stat info {};
        // Only a regular file is made anew: a FIFO or a device is never written or cut.
        if (fstat(fd_, &info) != 0 || !S_ISREG(info.st_mode)) return Stop("not a regular file");
        if (ftruncate(fd_, 0) != 0) return Stop(std::strerror(errno));
        return true;
    }

    bool Stop(const char* why) {
        // A failure never stops the run: the message goes to stderr and the recording just ends.
        std::fprintf(stderr, "Cannot write the recording %s: %s. The update goes on without it.\n",
                     file_.c_str(), why);
        if (fd_ >= 0) close(fd_);
        fd_ = -1;
        return false;
    }

    void Put(const std::string& text) {
        if (fd_ < 0) return;
        for (size_t done = 0; done < text.size();) {
            ssize_t n = write(fd_, text.data() + done, text.size() - done);
            // Interrupted writes are retried, and a short write continues from `done`.
            if (n < 0 && errno == EINTR) continue;
            // After any failed write the file is closed, so every later Put does nothing.
            if (n <= 0) {
                Stop(n < 0 ? std::strerror(errno) : "nothing was written");
                return;
            }
            done += static_cast<size_t>(n);
        }
    }

    // A note for the reader when an instrument leaves the bus or comes (back) onto it: the
    // mode switch and the reconnect as they were seen.
    void NoteChanges(const std::vector<std::string>& names) {
        // The first List only sets the baseline, so instruments that are present at the start get
        // no note.
        if (listed_) {
            for (const std::string& before : lastList_)
                if (std::find(names.begin(), names.end(), before) == names.end())
                    Put("# left the bus: " + Hidden(before) + "\n");
            for (const std::string& now : names)
                if (std::find(lastList_.begin(), lastList_.end(), now) == lastList_.end())
                    Put("# on the bus: " + Hidden(now) + "\n");
        }
        listed_ = true;
        lastList_ = names;
    }

    // The serial number in a resource name gets its placeholder, when they are hidden.
    void Learn(const std::string& name) {
        std::string serial = SerialIn(name);
        // Placeholders are numbered in order of first sight: the first serial becomes SERIAL1 and
        // the next SERIAL2, while a serial seen again keeps its own.
        if (choices_.hideSerials && !serial.empty() && !placeholders_.count(serial))
            placeholders_[serial] = "SERIAL" + std::to_string(placeholders_.size() + 1);
    }

    std::string Hidden(std::string text) const {
        for (const auto& [serial, placeholder] : placeholders_) {
            // The search resumes past the inserted placeholder; with serial "1", the "1" inside
            // "SERIAL1" is not replaced again, so the loop ends.
            for (size_t at = text.find(serial); at != std::string::npos;
                 at = text.find(serial, at + placeholder.size()))
                text.replace(at, serial.size(), placeholder);
        }
        return text;
    }

    std::string file_;
    RecordingChoices choices_;
    int fd_ = -1;
    uint64_t lastMs_;
    uint64_t exchanges_ = 0;
    int connections_ = 0;
    bool listed_ = false;
    std::vector<std::string> lastList_;
    std::map<std::string, std::string> placeholders_;
};

namespace {

using Kind = RecordedEvent::Kind;
using Recorder = RecordingBackend::Recorder;

RecordedEvent Event(Kind kind, int connection) {
    RecordedEvent event;
    event.kind = kind;
    event.connection = connection;
    return event;
}

class RecordingConnection final : public InstrumentConnection {
  public:
    RecordingConnection(std::unique_ptr<InstrumentConnection> inner,
                        std::shared_ptr<Recorder> recorder)
        : inner_(std::move(inner)),
          recorder_(std::move(recorder)),
          number_(recorder_->NextConnection()) {}
    ~RecordingConnection() override {
        // The inner connection is destroyed first, so the close line comes after the instrument
        // has been let go.
        inner_.reset();
        recorder_->Log(Event(Kind::kClose, number_));
    }
    int Number() const { return number_; }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override {
        RecordedEvent write = Sent(bytes, count);
        ViStatus status = inner_->Write(bytes, count, written, timeoutMs);
        LogWrite(std::move(write), status, *written);
        return status;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        ViStatus status = inner_->Read(buffer, count, received, timeoutMs);
        LogRead(buffer, count, status, *received);
        return status;
    }

    ViStatus WriteThenRead(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                           ViStatus* writeStatus, ViByte* buffer, ViUInt32 capacity,
                           ViUInt32* received, ViUInt32 timeoutMs) override {
        // Taken before the call: the answer may be read into the message's own buffer.
        RecordedEvent write = Sent(bytes, count);
        ViStatus status = inner_->WriteThenRead(bytes, count, written, writeStatus, buffer,
                                                capacity, received, timeoutMs);
        // The write is logged before the read, in their order on the bus, with the write's own
        // status from *writeStatus.
        LogWrite(std::move(write), *writeStatus, *written);
        LogRead(buffer, capacity, status, *received);
        return status;
    }

    void TimeoutSet(ViUInt32 timeoutMs) override {
        inner_->TimeoutSet(timeoutMs);
        RecordedEvent event = Event(Kind::kTimeout, number_);
        event.count = timeoutMs;
        recorder_->Log(std::move(event));
    }

    void Locked(ViUInt32 lockTimeoutMs) override {
        inner_->Locked(lockTimeoutMs);
        RecordedEvent event = Event(Kind::kLock, number_);
        event.count = lockTimeoutMs;
        recorder_->Log(std::move(event));
    }

    void Unlocked() override {
        inner_->Unlocked();
        recorder_->Log(Event(Kind::kUnlock, number_));
    }

  private:
    RecordedEvent Sent(const ViByte* bytes, ViUInt32 count) const {
        RecordedEvent event = Event(Kind::kWrite, number_);
        recorder_->Keep(bytes, count, &event);
        return event;
    }

    void LogWrite(RecordedEvent event, ViStatus status, ViUInt32 written) {
        event.status = status;
        event.done = written;
        recorder_->Log(std::move(event));
    }

    void LogRead(const ViByte* buffer, ViUInt32 count, ViStatus status, ViUInt32 received) {
        RecordedEvent event = Event(Kind::kRead, number_);
        event.count = count;
        event.status = status;
        // At most `count` bytes are logged, even when `received` reports more.
        event.bytes.assign(reinterpret_cast<const char*>(buffer), std::min(received, count));
        recorder_->Log(std::move(event));
    }

    std::unique_ptr<InstrumentConnection> inner_;
    std::shared_ptr<Recorder> recorder_;
    int number_;
};

}  // namespace

RecordingBackend::RecordingBackend(std::shared_ptr<InstrumentBackend> inner,
                                   const std::string& file, RecordingChoices choices)
    : inner_(std::move(inner)), recorder_(std::make_shared<Recorder>(file, choices)) {}

RecordingBackend::~RecordingBackend() = default;

std::vector<std::string> RecordingBackend::List() {
    std::vector<std::string> names = inner_->List();
    RecordedEvent event = Event(Kind::kList, 0);
    event.names = names;
    recorder_->Log(std::move(event));
    return names;
}

ViStatus RecordingBackend::Open(const std::string& resourceName,
                                std::unique_ptr<InstrumentConnection>* connection) {
    std::unique_ptr<InstrumentConnection> inner;
    ViStatus status = inner_->Open(resourceName, &inner);
    // A failed open is logged as well, with its status and connection 0.
    RecordedEvent event = Event(Kind::kOpen, 0);
    event.name = resourceName;
    event.status = status;
    if (status != VI_SUCCESS) {
        recorder_->Log(std::move(event));
        return status;
    }
    // Only a successful open wraps the inner connection; the number it took in its constructor
    // goes into the open event.
    auto recorded = std::make_unique<RecordingConnection>(std::move(inner), recorder_);
    event.connection = recorded->Number();
    recorder_->Log(std::move(event));
    *connection = std::move(recorded);
    return VI_SUCCESS;
}
