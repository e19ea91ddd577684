// The power-cut sweep: a whole update of a small package is cut by the meter losing its power
// right after each of its exchanges in turn, every write and every read, from the first
// identify to the last block's answer. However late the cut, the first run never shows
// "meter update finish."; the person then switches the meter on, starts the tool again,
// takes its restart path and updates, and the meter ends fully programmed. Prints one line.
#include <gtest/gtest.h>

#include <cstdio>
#include <iostream>
#include <string>

#include "sim/exchange_tap.h"
#include "tests/trust/tool_bench.h"

namespace {

class PowerCutSweep : public ToolBench {};

TEST_F(PowerCutSweep, ACutAfterAnyExchangeNeverShowsSuccessAndTheNextRunRecovers) {
    const std::string& package = StandardPackage();

    // The whole update once, uncut, to count its exchanges.
    auto counted = std::make_shared<VirtualMeter>(MeterSettings{});
    std::shared_ptr<ExchangeTap> counter;
    RunScript uncut(package);
    uncut.bus = [&](std::shared_ptr<InstrumentBackend> backend) {
        return counter = std::make_shared<ExchangeTap>(backend);
    };
    RunResult baseline = RunTool(counted, uncut);
    ASSERT_NE(baseline.status.find(kSuccessTail), std::string::npos) << baseline.status;
    ASSERT_TRUE(FullyProgrammed(*counted));
    const uint64_t exchanges = counter->Exchanges();
    // Start-up, the switch with both identifies, two erases, five blocks per image: each a
    // write and a read, "syst:update" and the "L0" of each connection only a write.
    ASSERT_GE(exchanges, 2u * 2 + 2 * 5 * 2);

    int showedSuccess = 0, recovered = 0;
    uint64_t slowestMs = 0, slowestAt = 0;
    for (uint64_t k = 1; k <= exchanges; ++k) {
        SCOPED_TRACE("power cut right after exchange " + std::to_string(k));
        auto meter = std::make_shared<VirtualMeter>(MeterSettings{});
        std::shared_ptr<ExchangeTap> tap;
        RunScript cut(package);
        cut.bus = [&](std::shared_ptr<InstrumentBackend> backend) {
            tap = std::make_shared<ExchangeTap>(backend);
            tap->CutPowerAfter(k, meter);
            return tap;
        };
        RunResult first = RunTool(meter, cut);
        EXPECT_TRUE(tap->Cut());  // the cut came inside the update, not after it
        const bool success = first.status.find("meter update finish.") != std::string::npos;
        EXPECT_FALSE(success) << first.status;
        showedSuccess += success;

        // Switched on again (the cut's power cycle), started anew, restarted when asked.
        RunResult second = RunTool(meter, RunScript(package, true));
        const bool whole = second.status.size() >= std::string(kSuccessTail).size() &&
                           second.status.ends_with(kSuccessTail) && FullyProgrammed(*meter);
        EXPECT_TRUE(whole) << second.status;
        recovered += whole;
        if (second.elapsedMs > slowestMs) {
            slowestMs = second.elapsedMs;
            slowestAt = k;
        }
    }

    char line[200];
    std::snprintf(line, sizeof line,
                  "power-cut sweep: %llu points, first runs that showed success: %d, meters "
                  "recovered: %d of %llu, slowest recovery: %.1fs (cut after exchange %llu)\n",
                  static_cast<unsigned long long>(exchanges), showedSuccess, recovered,
                  static_cast<unsigned long long>(exchanges), static_cast<double>(slowestMs) / 1000,
                  static_cast<unsigned long long>(slowestAt));
    std::cout << line << std::flush;
}

}  // namespace
