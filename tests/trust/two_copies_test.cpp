// Two programs on one meter: the first is writing it, a second one starts (the window, an
// update or a list from the command line), as the same user with or without a runtime folder,
// or as another user. The meter is served by tessal-virtual-meter, a process of its own, as a
// meter on a bus is shared by every program on the machine. What keeps the second off is the
// meter's hold, not anything of the second's own environment: it is refused at the open with
// the reason, no byte of it reaches the meter, and the first update ends byte-exact.
#include <grp.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <sstream>

#include "cli/flash_command.h"
#include "platform/sim_socket/sim_socket_backend.h"
#include "platform/whole_file.h"
#include "sim/exchange_tap.h"
#include "sim/meter_state_file.h"
#include "tests/support/meter_process.h"
#include "tests/support/other_process.h"
#include "tests/support/two_programs.h"
#include "tests/trust/tool_bench.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";
const std::string kInUse =
    std::string(kResource) + " is in use by another program. Close that program, then try again.";
// Well inside the first image's blocks: after the reconnect, before the last block.
constexpr uint64_t kPauseAfterExchange = 24;

using namespace two_programs;

class TwoPrograms : public ToolBench, public ::testing::WithParamInterface<Row> {
  protected:
    void SetUp() override {
        ToolBench::SetUp();
        scenario_ = folder_.PathOf("meter.scenario");
        std::string error;
        const std::string text = "switch_ms = 0\n";
        ASSERT_TRUE(WriteFile(scenario_, Bytes(text.begin(), text.end()), &error)) << error;
        socket_ = folder_.PathOf("meter.socket");
        state_ = folder_.PathOf("meter.state");
    }

    std::shared_ptr<InstrumentBackend> Socket() const {
        return std::make_shared<SimSocketBackend>(socket_);
    }

    // The first program: tessal-flash's update, paused while it writes image 1 until the test
    // lets it go; its exit status.
    int FirstUpdate(OtherProcess::Channel& channel) {
        auto tap = std::make_shared<ExchangeTap>(Socket());
        tap->ActAfter(kPauseAfterExchange, [&] {
            channel.Ready('W');
            channel.AwaitRelease();
        });
        visa::UseBackend(tap);
        std::ostringstream out, err;
        FlashTerminal terminal{out, err, false, {}, false, nullptr};
        return RunFlashTool({"update", StandardPackage(), "--yes"}, terminal);
    }

    // The second program, started while the first writes: true when it was refused with the
    // reason and found nothing else to do.
    bool SecondIsRefused(Second second) {
        std::ostringstream out, err;
        FlashTerminal terminal{out, err, false, {}, false, nullptr};
        switch (second) {
            case Second::kWindow: {
                ResetUpdaterState();
                RunScript script;
                script.bus = [this](std::shared_ptr<InstrumentBackend>) { return Socket(); };
                RunResult run = RunTool(std::make_shared<VirtualMeter>(MeterSettings{}), script);
                const BoxCall refused{"Can not find USBTMC device!\n" + kInUse + "\n", "VuzErorad",
                                      MB_ICONWARNING};
                return run.boxes == std::vector<BoxCall>{refused} && !run.selectEnabled;
            }
            case Second::kUpdate:
                ResetUpdaterState();
                visa::UseBackend(Socket());
                return RunFlashTool({"update", StandardPackage(), "--yes"}, terminal) ==
                           kExitNoMeter &&
                       err.str() == "Can not find USBTMC device!\n" + kInUse + "\n";
            case Second::kList:
                visa::UseBackend(Socket());
                return RunFlashTool({"list"}, terminal) == kExitUpdated &&
                       out.str().find("unavailable") != std::string::npos;
        }
        return false;
    }

    TempDir folder_;
    std::string scenario_;
    std::string socket_;
    std::string state_;
};

TEST_P(TwoPrograms, TheSecondIsRefusedAtTheOpenAndTheFirstEndsByteExact) {
    const Row row = GetParam();
    if (row.who == Who::kOtherUser && geteuid() != 0)
        GTEST_SKIP() << "only root can start the second program as another user";
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario_, socket_, {"--state", state_});
    ASSERT_TRUE(meter.Ready()) << meter.Said();
    StandardPackage();  // written before the programs start, and readable by both
    if (row.who == Who::kOtherUser) {
        // The other user may reach the meter and the package, as on a shared bench.
        const std::string& package = StandardPackage();
        chmod(package.substr(0, package.rfind('/')).c_str(), 0755);
        chmod(package.c_str(), 0644);
        chmod(folder_.Path().c_str(), 0755);
        chmod(socket_.c_str(), 0666);
    }

    OtherProcess first([this](OtherProcess::Channel& channel) { return FirstUpdate(channel); });
    ASSERT_EQ(first.WaitReady(), 'W');

    bool refused = false;
    if (row.who == Who::kOtherUser) {
        OtherProcess second([this, &row](OtherProcess::Channel&) {
            if (setgroups(0, nullptr) != 0 || setgid(kNobody) != 0 || setuid(kNobody) != 0)
                return 2;
            unsetenv("XDG_RUNTIME_DIR");
            return SecondIsRefused(row.second) ? 0 : 1;
        });
        refused = second.Finish() == 0;
    } else {
        TempDir runtime;
        if (row.who == Who::kRuntimeFolder) {
            setenv("XDG_RUNTIME_DIR", runtime.Path().c_str(), 1);
        } else {
            unsetenv("XDG_RUNTIME_DIR");
        }
        refused = SecondIsRefused(row.second);
        unsetenv("XDG_RUNTIME_DIR");
    }
    EXPECT_TRUE(refused) << NameOf(row);

    EXPECT_EQ(first.Finish(), kExitUpdated) << "the first update was disturbed";
    ASSERT_EQ(meter.Stop(), 0);
    std::vector<uint8_t> stored;
    std::string error;
    ASSERT_TRUE(ReadWholeFile(state_, 1 << 24, &stored, &error)) << error;
    std::optional<VirtualMeter::Stored> state =
        DecodeMeterState(std::string(stored.begin(), stored.end()), &error);
    ASSERT_TRUE(state) << error;
    VirtualMeter programmed{MeterSettings{}};
    ASSERT_TRUE(programmed.Restore(*state));
    EXPECT_TRUE(FullyProgrammed(programmed));
}

INSTANTIATE_TEST_SUITE_P(Socket, TwoPrograms, ::testing::ValuesIn(Rows()),
                         [](const auto& row) { return NameOf(row.param); });

}  // namespace
