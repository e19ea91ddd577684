#pragma once
// The virtual meter as a backend of the VISA-shaped layer. Configuration: "sim" for a meter
// with the default settings, "sim:FILE" for one described by a scenario file (scenario.h).
#include <memory>
#include <string>

#include "platform/visa/backend.h"
#include "sim/virtual_meter.h"

class SimBackend final : public InstrumentBackend {
  public:
    explicit SimBackend(std::shared_ptr<VirtualMeter> meter) : meter_(std::move(meter)) {}
    ~SimBackend() override;  // writes the flash where the scenario asked for it

    std::vector<std::string> List() override;
    ViStatus Open(const std::string& resourceName,
                  std::unique_ptr<InstrumentConnection>* connection) override;

    VirtualMeter& Meter() { return *meter_; }

  private:
    std::shared_ptr<VirtualMeter> meter_;
};

// Registers the kind "sim" with the VISA-shaped layer.
void RegisterSimBackend();
