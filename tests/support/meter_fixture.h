#pragma once
// A test with a virtual meter on the VISA layer, scripted window services and console, a
// manual clock and fresh updater state. Derive from it and call UseMeter() or ConnectTo() in
// the test, or leave the default meter in place.
#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "sim/sim_backend.h"
#include "sim/virtual_meter.h"
#include "state/updater_state.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/scripted_services.h"
#include "tests/support/temp_dir.h"

class MeterFixture : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // Replaces the meter on the bus with one of these settings.
    VirtualMeter& UseMeter(const MeterSettings& settings);
    VirtualMeter& Meter() { return *meter_; }

    // Puts a meter of these settings on the bus, opens the link to it, marks and empties the
    // console: what the test looks at is what happens after connecting.
    VirtualMeter& ConnectTo(const MeterSettings& settings);
    // A meter that starts in its update mode, as the sequencer finds it before programming.
    static MeterSettings UpdateModeMeter(std::vector<Fault> faults = {});

    // Where the meter's traffic and the protocol log stand now, for SentSinceMark() and
    // LogSinceMark().
    void Mark();
    // What the meter received since the last mark (from the start without one), each
    // message as its exact bytes.
    std::vector<std::string> SentSinceMark() const;
    // What the protocol log gained since the last mark.
    std::string LogSinceMark() const;

    // Every message the meter received, each as its exact bytes.
    std::vector<std::string> Messages() const;

    ManualClock clock;
    ScriptedWindowServices windows{clock};
    ScriptedConsole console;

  private:
    ScopedClock useClock_{clock};
    ScopedWindowServices useWindows_{windows};
    ScopedConsole useConsole_{console};
    std::shared_ptr<VirtualMeter> meter_;
    // Each test has its own state folder (update records): tests run side by side.
    TempDir state_;
    size_t sentMark_ = 0;
    int logMark_ = 0;
};
