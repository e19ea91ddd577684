#include "platform/visa/replay_backend.h"

#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <optional>

#include "platform/clock.h"
#include "platform/sha256.h"
#include "platform/whole_file.h"

using Kind = RecordedEvent::Kind;

// The recording and how far the run has come through it; shared with the connections, which
// may outlive the backend.
class ReplayBackend::Script {
  public:
    explicit Script(Recording recording) : recording_(std::move(recording)) {}

    // The recorded exchange when `came` asks for what it did; nullptr once the run differs.
    const RecordedEvent* Take(const RecordedEvent& came) {
        if (!difference_.empty()) return nullptr;
        const std::string number = std::to_string(next_ + 1);
        if (next_ >= recording_.events.size()) {
            Differ("replay: exchange " + number + ": expected the end of the recording, came " +
                   DescribeRequest(came));
            return nullptr;
        }
        const RecordedEvent& expected = recording_.events[next_];
        if (!SameRequest(expected, came)) {
            Differ("replay: exchange " + number + ": expected " + DescribeRequest(expected) +
                   ", came " + DescribeRequest(came));
            return nullptr;
        }
        ++next_;
        // Counted from the first exchange: the replay may be made before the clock it runs on
        // is in place.
        Clock& clock = CurrentClock();
        if (lastEndMs_) clock.SleepUntilMs(*lastEndMs_ + expected.afterMs);
        lastEndMs_ = clock.NowMs();
        return &expected;
    }

    // A write as the recording keeps it, for comparing.
    RecordedEvent Write(int connection, const ViByte* bytes, ViUInt32 count) const {
        RecordedEvent event;
        event.kind = Kind::kWrite;
        event.connection = connection;
        event.count = count;
        event.bytes.assign(reinterpret_cast<const char*>(bytes), count);
        if (!recording_.blocksWhole && !IsText(event.bytes)) {
            Sha256 hash;
            hash.Update(bytes, count);
            event.digest = hash.HexDigest();
            event.bytes.clear();
        }
        return event;
    }

    std::string Verdict() const {
        if (!difference_.empty() || next_ >= recording_.events.size()) return difference_;
        return "replay: exchange " + std::to_string(next_ + 1) + ": expected " +
               DescribeRequest(recording_.events[next_]) + ", came the end of the run";
    }

    bool Differed() const { return !difference_.empty(); }

    std::function<void(const std::string&)> report;
    bool exitAtEnd = false;

  private:
    void Differ(std::string why) {
        difference_ = std::move(why);
        if (report) report(difference_);
    }

    Recording recording_;
    size_t next_ = 0;
    std::optional<uint64_t> lastEndMs_;
    std::string difference_;
};

namespace {

// Time that moves only when someone waits on it, as a ManualClock, but read and moved from
// any thread: the window runs the update aside while its own thread goes on.
class ReplayClock final : public Clock {
  public:
    uint64_t NowMs() override { return now_.load(); }
    void SleepMs(uint32_t ms) override { now_ += ms; }

  private:
    std::atomic<uint64_t> now_{0};
};

RecordedEvent Asked(Kind kind, int connection, uint32_t count = 0) {
    RecordedEvent event;
    event.kind = kind;
    event.connection = connection;
    event.count = count;
    return event;
}

class ReplayConnection final : public InstrumentConnection {
  public:
    ReplayConnection(std::shared_ptr<ReplayBackend::Script> script, int number)
        : script_(std::move(script)), number_(number) {}
    ~ReplayConnection() override { script_->Take(Asked(Kind::kClose, number_)); }

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written, ViUInt32) override {
        *written = 0;
        const RecordedEvent* recorded = script_->Take(script_->Write(number_, bytes, count));
        if (!recorded) return VI_ERROR_CONN_LOST;
        *written = recorded->done;
        return recorded->status;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32) override {
        *received = 0;
        const RecordedEvent* recorded = script_->Take(Asked(Kind::kRead, number_, count));
        if (!recorded) return VI_ERROR_CONN_LOST;
        // The recording holds no more than was asked for (the count is compared).
        std::copy(recorded->bytes.begin(), recorded->bytes.end(), buffer);
        *received = static_cast<ViUInt32>(recorded->bytes.size());
        return recorded->status;
    }

    void TimeoutSet(ViUInt32 timeoutMs) override {
        script_->Take(Asked(Kind::kTimeout, number_, timeoutMs));
    }
    void Locked(ViUInt32 lockTimeoutMs) override {
        script_->Take(Asked(Kind::kLock, number_, lockTimeoutMs));
    }
    void Unlocked() override { script_->Take(Asked(Kind::kUnlock, number_)); }

  private:
    std::shared_ptr<ReplayBackend::Script> script_;
    int number_;
};

}  // namespace

ReplayBackend::ReplayBackend(Recording recording)
    : script_(std::make_shared<Script>(std::move(recording))) {}

ReplayBackend::~ReplayBackend() {
    if (!script_->exitAtEnd) return;
    std::string verdict = script_->Verdict();
    if (verdict.empty()) return;
    // A difference was reported when it happened; what the run left out only shows now.
    if (!script_->Differed()) std::fprintf(stderr, "%s\n", verdict.c_str());
    std::fflush(nullptr);
    _exit(kExitReplayDiffers);
}

std::vector<std::string> ReplayBackend::List() {
    const RecordedEvent* recorded = script_->Take(Asked(Kind::kList, 0));
    return recorded ? recorded->names : std::vector<std::string>();
}

ViStatus ReplayBackend::Open(const std::string& resourceName,
                             std::unique_ptr<InstrumentConnection>* connection) {
    RecordedEvent asked = Asked(Kind::kOpen, 0);
    asked.name = resourceName;
    const RecordedEvent* recorded = script_->Take(asked);
    if (!recorded) return VI_ERROR_RSRC_NFOUND;
    if (recorded->status != VI_SUCCESS) return recorded->status;
    *connection = std::make_unique<ReplayConnection>(script_, recorded->connection);
    return VI_SUCCESS;
}

void ReplayBackend::ExitAtEndWhenDiffering() {
    script_->exitAtEnd = true;
}

void ReplayBackend::OnDifference(std::function<void(const std::string&)> report) {
    script_->report = std::move(report);
}

std::string ReplayBackend::Verdict() const {
    return script_->Verdict();
}

std::unique_ptr<ReplayBackend> LoadReplay(const std::string& file, std::string* error) {
    std::vector<uint8_t> bytes;
    std::string why;
    if (!ReadWholeFile(file, kLargestRecordingBytes, &bytes, &why)) {
        *error = "replay: cannot read the recording \"" + file + "\": " + why;
        return nullptr;
    }
    std::optional<Recording> recording = ParseRecording(
        std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()), &why);
    if (!recording) {
        *error = "replay: " + file + ": " + why;
        return nullptr;
    }
    return std::make_unique<ReplayBackend>(std::move(*recording));
}

void RegisterReplayBackend() {
    visa::RegisterBackend(
        "replay",
        [](const std::string& file, std::string* error) -> std::unique_ptr<InstrumentBackend> {
            std::unique_ptr<ReplayBackend> replay = LoadReplay(file, error);
            if (!replay) return nullptr;
            // Nothing real waits on the other side: the recorded waits pass at once.
            static ReplayClock replayTime;
            if (&CurrentClock() == &SystemClock()) SetClock(&replayTime);
            replay->OnDifference(
                [](const std::string& why) { std::fprintf(stderr, "%s\n", why.c_str()); });
            // The run has ended once main() has returned: its connections are closed then,
            // and the backend judges what the run left out.
            static bool once = [] { return std::atexit([] { visa::UseBackend(nullptr); }) == 0; }();
            (void)once;
            replay->ExitAtEndWhenDiffering();
            return replay;
        });
}
