#pragma once
// A meter that says exactly what it is told to: every read takes the next of its scripted
// replies, whatever was sent before it. It knows no protocol, so it can say what no
// well-behaved meter would (empty, over-long or NUL-filled replies, any status word) to the
// tool's readers and to the fuzzers. Lives on CurrentClock() time, like the virtual meter.
//
// As the VISA-shaped layer's backend: one instrument, the virtual meter's default resource
// name. A reply longer than a read's count is taken over several reads (VI_SUCCESS_MAX_CNT
// until its last part); a silent reply (nullopt) makes its read wait out the time-out; with
// no reply left every read times out. A new connection drops the rest of a reply that an
// earlier one had begun to read.
#include <deque>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "platform/visa/backend.h"

class ScriptedMeter final : public InstrumentBackend {
  public:
    using Reply = std::optional<std::string>;
    explicit ScriptedMeter(std::vector<Reply> replies);

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;

    // Every message written to it, in order.
    const std::vector<std::string>& Received() const { return state_->received; }
    size_t RepliesLeft() const { return state_->replies.size(); }

    struct State {
        std::deque<Reply> replies;
        size_t taken = 0;  // bytes of the front reply already read
        std::vector<std::string> received;
    };

  private:
    std::shared_ptr<State> state_;
};
