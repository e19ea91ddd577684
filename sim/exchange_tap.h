#pragma once
// A backend in front of another that counts the exchanges with the meter and can act at a
// chosen one: the power cut of a sweep, or the end of the program that is talking.
//
// Contract: an exchange is one Write or one Read of any connection made through this backend,
// counted from 1 in the order they reach it; List() and Open() are not exchanges. The action
// runs once, right after exchange `actAfter` has reached the meter: a written message has been
// taken in and acted on, a read has been asked for but not yet answered (its answer is lost
// with whatever the action does). Everything else passes through unchanged.
//
// With CutPowerAfter() the meter loses its power and stays off for the rest of the
// run: it leaves the bus, every connection answers VI_ERROR_CONN_LOST, the answer it owed is
// gone. The meter's own power cycle models what the cut leaves in its flash and mode; a
// person switches it on again by giving the meter to a new backend.
#include <cstdint>
#include <functional>
#include <memory>

#include "platform/visa/backend.h"
#include "sim/virtual_meter.h"

class ExchangeTap final : public InstrumentBackend {
  public:
    using Action = std::function<void()>;

    explicit ExchangeTap(std::shared_ptr<InstrumentBackend> inner);

    // Runs `action` right after exchange `k`; without a call the tap only counts.
    void ActAfter(uint64_t k, Action action);
    // The power-cut sweep's action: `meter` loses its power right after exchange `k`.
    void CutPowerAfter(uint64_t k, std::shared_ptr<VirtualMeter> meter);

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    std::string Explain(ViStatus status) override { return inner_->Explain(status); }

    uint64_t Exchanges() const { return state_->exchanges; }
    bool Cut() const { return state_->cut; }

    struct State {
        uint64_t exchanges = 0;
        uint64_t actAfter = 0;
        Action action;
        bool cut = false;
        // Called by the connections: counts one exchange, runs the action when its turn comes.
        void Count();
    };

  private:
    std::shared_ptr<InstrumentBackend> inner_;
    std::shared_ptr<State> state_;
};
