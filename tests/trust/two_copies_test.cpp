// Two copies of the tool started against one meter, as two processes: the first holds the
// meter from its start-up on; the second never talks to it, tells the user why, and is left
// with nothing to do. Each process has its own virtual meter; what they share is the
// exclusive lock of the meter's resource name, as two programs on one bus do.
#include <gtest/gtest.h>

#include "tests/support/other_process.h"
#include "tests/trust/tool_bench.h"

namespace {

constexpr const char* kInUse =
    "Can not find USBTMC device!\n"
    "The meter is in use by another program (another copy of Tessal_update?).\n"
    "Close it, then start again.\n";

class TwoCopies : public ToolBench {};

TEST_F(TwoCopies, TheSecondNeverTalksToAMeterTheFirstHoldsAndSaysSo) {
    // The first copy: started, meter identified, its window shown and waiting for the user.
    OtherProcess first([this](OtherProcess::Channel& channel) {
        auto meter = std::make_shared<VirtualMeter>(MeterSettings{});
        RunScript script;
        script.whileShown = [&] {
            channel.Ready('R');
            channel.AwaitRelease();
        };
        RunResult run = RunTool(meter, script);
        bool sound = run.status == kReadyText && run.selectEnabled && run.boxes.empty() &&
                     run.sent == std::vector<std::string>{"L0", "*idn?\n"};
        return sound ? 0 : 1;
    });
    ASSERT_EQ(first.WaitReady(), 'R');

    // The second copy, started while the first holds the meter.
    auto meter = std::make_shared<VirtualMeter>(MeterSettings{});
    RunResult second = RunTool(meter, RunScript());
    EXPECT_TRUE(meter->Traffic().empty());  // not one byte reached the meter
    EXPECT_EQ(second.boxes, (std::vector<BoxCall>{{kInUse, "VuzErorad", MB_ICONWARNING}}));
    // No meter for this copy: it waits for one, "Select" disabled.
    EXPECT_EQ(second.status, "Waiting for a meter: connect it with its USB cable.");
    EXPECT_FALSE(second.selectEnabled);
    EXPECT_EQ(second.keyWaits, 1);
    // It gave the first copy the whole lock time-out before it gave up, and no more.
    EXPECT_EQ(second.elapsedMs, 3000u + 1000u + 5000u);

    EXPECT_EQ(first.Finish(), 0) << "the first copy was disturbed";

    // Once the first copy has ended, the meter is free for the next.
    RunResult later = RunTool(meter, RunScript());
    EXPECT_EQ(later.status, kReadyText);
    EXPECT_EQ(later.sent, (std::vector<std::string>{"L0", "*idn?\n"}));
}

}  // namespace
