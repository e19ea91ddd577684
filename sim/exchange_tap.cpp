/*
 * Counts the exchanges that pass through a wrapped backend and runs one chosen action at a given
 * count. Every connection it opens is wrapped around the tap's shared State, so all connections
 * add to one count, and a cut set by the action shows on all of them as well as on List and Open.
 */
#include "sim/exchange_tap.h"

namespace {

class TappedConnection final : public InstrumentConnection {
  public:
    TappedConnection(std::unique_ptr<InstrumentConnection> inner,
                     std::shared_ptr<ExchangeTap::State> state)
        : inner_(std::move(inner)), state_(std::move(state)) {}

    ViStatus Write(const ViByte* bytes, ViUInt32 count, ViUInt32* written,
                   ViUInt32 timeoutMs) override {
        // A write is counted, failed or not, only after the inner connection has taken it, so the
        // action sees the message already acted on.
        if (state_->cut) return VI_ERROR_CONN_LOST;
        ViStatus status = inner_->Write(bytes, count, written, timeoutMs);
        state_->Count();
        return status;
    }

    ViStatus Read(ViByte* buffer, ViUInt32 count, ViUInt32* received, ViUInt32 timeoutMs) override {
        if (state_->cut) return VI_ERROR_CONN_LOST;
        state_->Count();
        // The read is counted before the inner read, so an action that cuts the power at this
        // count makes this very read report the connection lost.
        if (state_->cut) return VI_ERROR_CONN_LOST;
        return inner_->Read(buffer, count, received, timeoutMs);
    }

  private:
    std::unique_ptr<InstrumentConnection> inner_;
    std::shared_ptr<ExchangeTap::State> state_;
};

}  // namespace

void ExchangeTap::State::Count() {
    ++exchanges;
    // Testing for equality fires the action at most once, and an actAfter of 0 never fires,
    // because counting starts at 1.
    if (exchanges == actAfter && action) action();
}

ExchangeTap::ExchangeTap(std::shared_ptr<InstrumentBackend> inner)
    : inner_(std::move(inner)), state_(std::make_shared<State>()) {}

void ExchangeTap::ActAfter(uint64_t k, Action action) {
    state_->actAfter = k;
    state_->action = std::move(action);
}

std::vector<std::string> ExchangeTap::List() {
    if (state_->cut) return {};
    return inner_->List();
}

ViStatus ExchangeTap::Open(const std::string& resourceName,
                           std::unique_ptr<InstrumentConnection>* connection) {
    if (state_->cut) return VI_ERROR_RSRC_NFOUND;
    std::unique_ptr<InstrumentConnection> inner;
    ViStatus status = inner_->Open(resourceName, &inner);
    if (status != VI_SUCCESS) return status;
    *connection = std::make_unique<TappedConnection>(std::move(inner), state_);
    return VI_SUCCESS;
}

void ExchangeTap::CutPowerAfter(uint64_t k, std::shared_ptr<VirtualMeter> meter) {
    // The State is captured weakly because the State owns this action; a strong reference would
    // keep the State alive through its own member.
    std::weak_ptr<State> state = state_;
    ActAfter(k, [state, meter] {
        // What the meter keeps through the cut is what a power cycle keeps; it is only back
        // when someone switches it on, which is no longer in this run.
        meter->PowerCycle();
        if (auto alive = state.lock()) alive->cut = true;
    });
}
