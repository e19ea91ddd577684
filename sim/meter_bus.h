#pragma once
// The virtual USB bus: the meters of a scenario in the order the scenario lists them, which is
// the order in which the bus names them. Each meter keeps its own state, timings, faults and
// traffic; the bus only says which of them are there now and under which name. Whatever serves
// virtual meters (the VISA-shaped layer's sim backend, or any other front) reaches them here.
#include <memory>
#include <string>
#include <vector>

#include "sim/meter_settings.h"
#include "sim/virtual_meter.h"

class MeterBus {
  public:
    explicit MeterBus(std::vector<std::shared_ptr<VirtualMeter>> meters)
        : meters_(std::move(meters)) {}
    // One meter per settings, in their order.
    static std::shared_ptr<MeterBus> FromSettings(const std::vector<MeterSettings>& settings);

    const std::vector<std::shared_ptr<VirtualMeter>>& Meters() const { return meters_; }
    // The resource names of the meters present now, in bus order.
    std::vector<std::string> PresentNames() const;
    // The present meter of that name; nullptr when none is there now.
    std::shared_ptr<VirtualMeter> Find(const std::string& resourceName) const;

  private:
    std::vector<std::shared_ptr<VirtualMeter>> meters_;
};
