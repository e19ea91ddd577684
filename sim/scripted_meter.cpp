/*
 * Backs the VISA-shaped layer with a replay of fixed replies. ScriptedMeter owns a State shared by
 * shared_ptr with every ScriptedConnection it opens. All connections therefore record into one
 * received list and consume one reply queue, and the backend can still inspect both after the
 * connections are gone. Writes are only recorded, while reads hand out the front reply, in pieces
 * if needed, tracked by State::taken.
 */
#include "sim/scripted_meter.h"

#include <algorithm>

#include "platform/clock.h"
#include "sim/meter_settings.h"

namespace {

class ScriptedConnection final : public InstrumentConnection {
  public:
    explicit ScriptedConnection(std::shared_ptr<ScriptedMeter::State> state)
        : state_(std::move(state)) {}

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written, ViUInt32) override {
        state_->received.emplace_back(reinterpret_cast<const char*>(bytes), count);
        *written = count;
        return VI_SUCCESS;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        *received = 0;
        // A nullopt reply is used up by the one read it silences; with the queue empty nothing is
        // popped and every read sleeps out its time-out.
        if (state_->replies.empty() || !state_->replies.front()) {
            if (!state_->replies.empty()) state_->replies.pop_front();
            CurrentClock().SleepMs(timeoutMs);
            return VI_ERROR_TMO;
        }
        const std::string& reply = *state_->replies.front();
        // taken counts bytes already handed out. A 10-byte reply read with count 4 gives 4, 4 and
        // 2 bytes, the first two reads returning VI_SUCCESS_MAX_CNT.
        size_t take = std::min<size_t>(reply.size() - state_->taken, count);
        std::copy_n(reply.data() + state_->taken, take, buffer);
        state_->taken += take;
        *received = static_cast<ViUInt32>(take);
        if (state_->taken < reply.size()) return VI_SUCCESS_MAX_CNT;
        state_->replies.pop_front();
        state_->taken = 0;
        return VI_SUCCESS;
    }

  private:
    std::shared_ptr<ScriptedMeter::State> state_;
};

}  // namespace

ScriptedMeter::ScriptedMeter(std::vector<Reply> replies) : state_(std::make_shared<State>()) {
    state_->replies.assign(replies.begin(), replies.end());
}

std::vector<std::string> ScriptedMeter::List() {
    return {MeterSettings{}.ResourceName()};
}

ViStatus ScriptedMeter::Open(const std::string& resourceName,
                             std::unique_ptr<InstrumentConnection>* connection) {
    // Only the resource name of a default MeterSettings opens; any other name is not found.
    if (resourceName != MeterSettings{}.ResourceName()) return VI_ERROR_RSRC_NFOUND;
    // A partly read reply is dropped whole, so the new connection starts at the next reply.
    if (state_->taken > 0) {
        state_->replies.pop_front();
        state_->taken = 0;
    }
    *connection = std::make_unique<ScriptedConnection>(state_);
    return VI_SUCCESS;
}
