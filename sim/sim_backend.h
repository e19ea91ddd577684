#pragma once
// The virtual meters as a backend of the VISA-shaped layer: it serves one MeterBus, listing
// its present meters in bus order. Configuration: "sim" for one meter with the default
// settings, "sim:FILE" for the meters described by a scenario file (scenario.h).
//
// A meter is had by one connection at a time (VirtualMeter::Claim): opening a meter that a
// connection still holds is VI_ERROR_RSRC_BUSY, whoever asks, and the meter hears nothing of it.
#include <memory>
#include <string>

#include "platform/visa/backend.h"
#include "sim/meter_bus.h"
#include "sim/virtual_meter.h"

class SimBackend final : public InstrumentBackend {
  public:
    explicit SimBackend(std::shared_ptr<MeterBus> bus) : bus_(std::move(bus)) {}
    // A bus with this one meter.
    explicit SimBackend(std::shared_ptr<VirtualMeter> meter)
        : bus_(std::make_shared<MeterBus>(std::vector<std::shared_ptr<VirtualMeter>>{meter})) {}
    ~SimBackend() override;  // writes each meter's flash where the scenario asked for it

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;
    std::string Explain(ViStatus status) override;
    // Each process that makes it has meters of its own.
    bool SharedBetweenPrograms() const override { return false; }

    MeterBus& Bus() { return *bus_; }

  private:
    std::shared_ptr<MeterBus> bus_;
    std::string lastOpened_;  // for Explain()
};

// The largest scenario file the virtual meter reads.
constexpr size_t kLargestScenarioBytes = 1 << 20;

// Registers the kind "sim" with the VISA-shaped layer.
void RegisterSimBackend();
