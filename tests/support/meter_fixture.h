#pragma once
// A test with a virtual meter on the VISA layer, scripted window services and console, a
// manual clock and fresh updater state. Derive from it and call UseMeter() in the test, or
// leave the default meter in place.
#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "core/updater_state.h"
#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"
#include "tests/support/scripted_services.h"

class MeterFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the meter on the bus with one of these settings.
    VirtualMeter& UseMeter(const MeterSettings& settings);
    VirtualMeter& Meter() { return *meter_; }

    // Every message the meter received, each as its exact bytes.
    std::vector<std::string> Messages() const;

    ManualClock clock;
    ScriptedWindowServices windows{clock};
    ScriptedConsole console;

  private:
    std::shared_ptr<VirtualMeter> meter_;
    std::string lockDirectory_;
};
