/*
 * Holds a scenario's virtual meters in their listed order. Both lookups walk that order and skip
 * any meter not present right now, so names come out in bus order and Find returns the first
 * present meter with that name.
 */
#include "sim/meter_bus.h"

std::shared_ptr<MeterBus> MeterBus::FromSettings(const std::vector<MeterSettings>& settings) {
    std::vector<std::shared_ptr<VirtualMeter>> meters;
    for (const MeterSettings& one : settings) meters.push_back(std::make_shared<VirtualMeter>(one));
    return std::make_shared<MeterBus>(std::move(meters));
}

std::vector<std::string> MeterBus::PresentNames() const {
    std::vector<std::string> names;
    for (const auto& meter : meters_)
        if (meter->Present()) names.push_back(meter->ResourceName());
    return names;
}

std::shared_ptr<VirtualMeter> MeterBus::Find(const std::string& resourceName) const {
    for (const auto& meter : meters_)
        if (meter->Present() && meter->ResourceName() == resourceName) return meter;
    return nullptr;
}
