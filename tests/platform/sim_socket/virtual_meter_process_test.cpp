// The virtual meter in a process of its own (tessal-virtual-meter) and the backend that reaches
// it (TESSAL_VISA=sim-socket:PATH), through the VISA-shaped layer as the tool uses it.
#include <gtest/gtest.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "platform/clock.h"
#include "platform/sim_socket/frame_socket.h"
#include "platform/sim_socket/sim_socket_backend.h"
#include "platform/sim_socket/sim_wire.h"
#include "tests/support/meter_process.h"
#include "tests/support/other_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/visa_text.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

class VirtualMeterProcess : public ::testing::Test {
  protected:
    void SetUp() override {
        scenario = files.PathOf("meter.scenario");
        std::string error;
        ASSERT_TRUE(WriteFile(scenario, ToBytes("switch_ms = 0\n"), &error)) << error;
        socket = files.PathOf("meter.socket");
    }
    void TearDown() override { visa::UseBackend(nullptr); }

    static Bytes ToBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

    // A new program: a new backend on the socket, and one session opened to the meter.
    ViSession Connect(ViSession* rm) {
        visa::UseBackend(std::make_shared<SimSocketBackend>(socket));
        ViSession instr = VI_NULL;
        EXPECT_EQ(viOpenDefaultRM(rm), VI_SUCCESS);
        ViChar name[VI_FIND_BUFLEN] = {};
        ViFindList list;
        ViUInt32 count = 0;
        EXPECT_EQ(viFindRsrc(*rm, "USB0?*INSTR", &list, &count, name), VI_SUCCESS);
        EXPECT_EQ(std::string(name), kResource);
        EXPECT_EQ(viOpen(*rm, name, VI_NULL, VI_NULL, &instr), VI_SUCCESS);
        return instr;
    }

    // Another program's try at the meter, over a connection of its own to the server; what
    // the program would tell its user about the status, in `explained`.
    ViStatus OpenAsAnotherProgram(std::string* explained = nullptr) {
        SimSocketBackend other(socket);
        std::unique_ptr<InstrumentConnection> connection;
        ViStatus status = other.Open(kResource, &connection);
        if (explained) *explained = other.Explain(status);
        return status;
    }

    // What the person at the bench hears back.
    std::string Bench(const std::string& text, ViStatus* status = nullptr) {
        std::string error, answer;
        std::unique_ptr<FrameSocket> link = FrameSocket::Connect(socket, &error);
        if (!link || !link->Send(std::string(1, sim_wire::kBench) + text) ||
            !link->Receive(&answer) || answer.size() < 4)
            return "no answer: " + error;
        size_t at = 0;
        uint32_t code = 0;
        sim_wire::GetU32(answer, &at, &code);
        if (status) *status = static_cast<ViStatus>(code);
        return answer.substr(4);
    }

    TempDir files;
    std::string scenario, socket;
};

TEST_F(VirtualMeterProcess, TheMeterKeepsItsModeAcrossProgramsAndCountsTheirExchanges) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter.Ready());

    ViSession rm, instr = Connect(&rm);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    EXPECT_EQ(SendText(instr, "syst:update\n"), VI_SUCCESS);
    viClose(rm);

    // Another program, later: the meter is still in its update mode.
    instr = Connect(&rm);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065 update,TS000001,01.20-05-01\n");
    viClose(rm);

    EXPECT_EQ(Bench("report"),
              std::string(kResource) + " mode=update whole=1 sealed=0\nexchanges=5\n");
    // Switched off and on, a meter whose firmware is whole starts it.
    ViStatus status = VI_ERROR_IO;
    EXPECT_EQ(Bench("power-cycle", &status), "");
    EXPECT_EQ(status, VI_SUCCESS);
    EXPECT_EQ(Bench("report"),
              std::string(kResource) + " mode=normal whole=1 sealed=0\nexchanges=5\n");
    EXPECT_EQ(Bench("unplug", &status), "unknown bench request \"unplug\"");
    EXPECT_EQ(status, VI_ERROR_INV_EXPR);
    EXPECT_EQ(meter.Stop(), 0);
}

TEST_F(VirtualMeterProcess, AMeterProcessThatEndsIsAMeterThatLeftTheBus) {
    auto meter = std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter->Ready());
    ViSession rm, instr = Connect(&rm);
    EXPECT_EQ(meter->Stop(), 0);

    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_ERROR_CONN_LOST);
    ViStatus status = VI_SUCCESS;
    EXPECT_EQ(ReceiveText(instr, &status), "");
    EXPECT_EQ(status, VI_ERROR_CONN_LOST);
    viClose(rm);

    // The next program finds nothing, and is told why.
    SimSocketBackend backend(socket);
    EXPECT_TRUE(backend.List().empty());
    std::unique_ptr<InstrumentConnection> connection;
    EXPECT_EQ(backend.Open(kResource, &connection), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(backend.Explain(VI_ERROR_RSRC_NFOUND),
              "The virtual meter at " + socket +
                  " does not answer (No such file or directory). Start tessal-virtual-meter "
                  "first.");

    // Started again on the same path, it is found again.
    meter = std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter->Ready());
    EXPECT_EQ(backend.List(), std::vector<std::string>{kResource});
}

TEST_F(VirtualMeterProcess, WithAStateFileTheMeterOutlivesTheProgramServingIt) {
    const std::string state = files.PathOf("meter.state");
    for (bool kept : {true, false}) {
        SCOPED_TRACE(kept ? "with --state" : "without");
        std::vector<std::string> options;
        if (kept) options = {"--state", state};
        auto meter =
            std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket, options);
        ASSERT_TRUE(meter->Ready());
        ViSession rm, instr = Connect(&rm);
        EXPECT_EQ(SendText(instr, "syst:update\n"), VI_SUCCESS);
        viClose(rm);
        EXPECT_EQ(meter->Stop(), 0);

        meter = std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket, options);
        ASSERT_TRUE(meter->Ready());
        instr = Connect(&rm);
        EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
        EXPECT_EQ(ReceiveText(instr), kept ? "Tessal,TDM-3065 update,TS000001,01.20-05-01\n"
                                           : "Tessal,TDM-3065,TS000001,01.20-05-01\n");
        viClose(rm);
        EXPECT_EQ(meter->Stop(), 0);
        std::filesystem::remove(state);
    }

    // A file that is not its state is refused, with the reason.
    std::string error;
    ASSERT_TRUE(WriteFile(state, ToBytes("not a state\n"), &error)) << error;
    MeterProcess refused(TESSAL_VIRTUAL_METER, scenario, socket, {"--state", state});
    EXPECT_FALSE(refused.Ready());
    EXPECT_EQ(refused.Stop(), 2);
}

// A bench of several meters keeps each one's mode (and flash) by its serial number: the one
// switched comes back in its update mode, the other as it was; the person can power-cycle one
// meter alone; a state file that keeps a meter the scenario does not describe is refused.
TEST_F(VirtualMeterProcess, WithAStateFileEachMeterOfABenchOutlivesTheProgram) {
    const std::string bench = files.PathOf("bench.scenario");
    const std::string state = files.PathOf("bench.state");
    std::string error;
    ASSERT_TRUE(WriteFile(bench,
                          ToBytes("[meter]\nserial = TS000001\nswitch_ms = 0\n"
                                  "[meter]\nserial = TS000002\nswitch_ms = 0\n"),
                          &error))
        << error;
    auto identify = [&](const std::string& serial) {
        SimSocketBackend backend(socket);
        std::unique_ptr<InstrumentConnection> connection;
        EXPECT_EQ(backend.Open("USB0::0x5453::0x4D31::" + serial + "::INSTR", &connection),
                  VI_SUCCESS);
        if (!connection) return std::string();
        ViUInt32 done = 0;
        connection->Write(reinterpret_cast<const ViByte*>("*idn?\n"), 6, &done, 1000);
        ViByte reply[100];
        connection->Read(reply, sizeof reply, &done, 1000);
        return std::string(reinterpret_cast<char*>(reply), done);
    };
    {
        MeterProcess meter(TESSAL_VIRTUAL_METER, bench, socket, {"--state", state});
        ASSERT_TRUE(meter.Ready());
        SimSocketBackend backend(socket);
        std::unique_ptr<InstrumentConnection> connection;
        ASSERT_EQ(backend.Open("USB0::0x5453::0x4D31::TS000002::INSTR", &connection), VI_SUCCESS);
        ViUInt32 written = 0;
        connection->Write(reinterpret_cast<const ViByte*>("syst:update\n"), 12, &written, 1000);
        connection.reset();
        EXPECT_EQ(meter.Stop(), 0);
    }
    {
        MeterProcess meter(TESSAL_VIRTUAL_METER, bench, socket, {"--state", state});
        ASSERT_TRUE(meter.Ready());
        EXPECT_EQ(identify("TS000001"), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
        EXPECT_EQ(identify("TS000002"), "Tessal,TDM-3065 update,TS000002,01.20-05-01\n");
        // Switched off and on alone, its firmware whole: back in normal mode.
        EXPECT_EQ(Bench("power-cycle TS000002"), "");
        EXPECT_EQ(identify("TS000002"), "Tessal,TDM-3065,TS000002,01.20-05-01\n");
        EXPECT_EQ(meter.Stop(), 0);
    }
    // The state of a bench is not another bench's.
    ASSERT_TRUE(WriteFile(
        bench, ToBytes("[meter]\nserial = TS000001\n[meter]\nserial = TS000003\n"), &error))
        << error;
    MeterProcess refused(TESSAL_VIRTUAL_METER, bench, socket, {"--state", state});
    EXPECT_FALSE(refused.Ready());
    EXPECT_EQ(refused.Said(), "tessal-virtual-meter: " + state +
                                  ": it keeps a meter TS000002 the scenario does not describe\n");
    // Nor is one meter's state, which names no meter, a bench's.
    const std::string one = files.PathOf("one.state");
    {
        MeterProcess single(TESSAL_VIRTUAL_METER, scenario, socket, {"--state", one});
        ASSERT_TRUE(single.Ready());
        EXPECT_EQ(single.Stop(), 0);
    }
    MeterProcess oneForTwo(TESSAL_VIRTUAL_METER, bench, socket, {"--state", one});
    EXPECT_FALSE(oneForTwo.Ready());
    EXPECT_EQ(oneForTwo.Said(), "tessal-virtual-meter: " + one +
                                    ": it keeps one meter, and the scenario describes several\n");
}

TEST_F(VirtualMeterProcess, ItEndsItsClientRightAfterTheChosenExchangeAndServesTheNext) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket, {"--kill-client-after", "2"});
    ASSERT_TRUE(meter.Ready());

    // The client tells after each exchange that it came back from it. Its read waits for an
    // answer that never comes; ended in the middle of it, the client holds the meter no more.
    OtherProcess client([this](OtherProcess::Channel& channel) {
        ViSession rm, instr = Connect(&rm);
        viSetAttribute(instr, VI_ATTR_TMO_VALUE, 60000);
        SendText(instr, "L0");
        channel.Ready('1');
        ReceiveText(instr);  // exchange 2: asked, never answered
        channel.Ready('2');
        return 0;
    });
    EXPECT_EQ(client.WaitReady(), '1');
    EXPECT_EQ(client.WaitReady(), 0);
    EXPECT_EQ(client.Finish(), -1);  // it did not end on its own

    // The meter outlived it; the next client is answered, from a fresh connection.
    ViSession rm, instr = Connect(&rm);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    viClose(rm);
}

TEST_F(VirtualMeterProcess, AMeterIsHadByOneProgramAtATime) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter.Ready());

    // While a program holds the meter, another is refused at once and reaches nothing of it.
    ViSession rm, instr = Connect(&rm);
    ASSERT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    std::string explained;
    EXPECT_EQ(OpenAsAnotherProgram(&explained), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(explained, std::string(kResource) +
                             " is in use by another program. Close that program, then try again.");
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    // Closed by its holder, the meter is the next program's.
    viClose(rm);
    EXPECT_EQ(OpenAsAnotherProgram(), VI_SUCCESS);

    // A holder that is killed lets go of it with its connection.
    OtherProcess holder([this](OtherProcess::Channel& channel) {
        SimSocketBackend mine(socket);
        std::unique_ptr<InstrumentConnection> connection;
        channel.Ready(mine.Open(kResource, &connection) == VI_SUCCESS ? 'H' : 'F');
        channel.AwaitRelease();
        return 0;
    });
    ASSERT_EQ(holder.WaitReady(), 'H');
    EXPECT_EQ(OpenAsAnotherProgram(), VI_ERROR_RSRC_BUSY);
    holder.Kill();
    EXPECT_EQ(OpenAsAnotherProgram(), VI_SUCCESS);

    // The meter heard the first program's bytes and no one else's.
    ASSERT_EQ(Bench("flash " + files.Path()), "");
    Bytes traffic;
    std::string error;
    ASSERT_TRUE(ReadFile(files.PathOf("traffic.txt"), &traffic, &error)) << error;
    EXPECT_EQ(std::string(traffic.begin(), traffic.end()), "*idn?\\x0A\n");
}

TEST_F(VirtualMeterProcess, EveryRequestEndsByItsTimeOutWhenTheServerFreezes) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter.Ready());
    ViSession rm, instr = Connect(&rm);
    constexpr uint32_t kTimeoutMs = 300;
    ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);

    meter.Freeze();
    const uint64_t started = SystemClock().NowMs();
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_ERROR_TMO);
    ViStatus status = VI_SUCCESS;
    EXPECT_EQ(ReceiveText(instr, &status), "");
    EXPECT_EQ(status, VI_ERROR_TMO);
    // Each by its own time-out; the bound above is generous, for a busy machine.
    const uint64_t took = SystemClock().NowMs() - started;
    EXPECT_GE(took, 2 * kTimeoutMs);
    EXPECT_LT(took, 2 * kTimeoutMs + 5000);

    // Thawed, the server's late answers are dropped as they come, and every request gets its
    // own answer again: the meter's reply, then nothing more.
    meter.Thaw();
    ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, 5000), VI_SUCCESS);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, kTimeoutMs), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr, &status), "");
    EXPECT_EQ(status, VI_ERROR_TMO);
    viClose(rm);
}

TEST_F(VirtualMeterProcess, AnOpenAnsweredTooLateLeavesNoMeterHeldForNobody) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter.Ready());
    SimSocketBackend late(socket);
    ASSERT_EQ(late.List(), std::vector<std::string>{kResource});

    meter.Freeze();
    std::unique_ptr<InstrumentConnection> connection;
    EXPECT_EQ(late.Open(kResource, &connection), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(late.Explain(VI_ERROR_RSRC_NFOUND),
              "The virtual meter at " + socket + " did not answer within 2000 ms.");
    // A bus that can't be looked at says so, rather than passing for an empty one.
    EXPECT_EQ(late.List(), std::vector<std::string>{});
    EXPECT_EQ(late.WhyNotListed(),
              "The virtual meter at " + socket + " did not answer within 2000 ms.");

    // Thawed, the server opens the meter after all; the program's next request finds that
    // answer and gives the meter back, and by the time the one after is answered, the server
    // has taken it back.
    meter.Thaw();
    EXPECT_EQ(late.List(), std::vector<std::string>{kResource});
    EXPECT_EQ(late.WhyNotListed(), "");
    EXPECT_EQ(late.List(), std::vector<std::string>{kResource});
    EXPECT_EQ(OpenAsAnotherProgram(), VI_SUCCESS);
}

TEST_F(VirtualMeterProcess, AClientThatStallsInTheMiddleOfAFrameHoldsUpNoOther) {
    MeterProcess meter(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter.Ready());
    std::string error;
    std::unique_ptr<FrameSocket> stalled = FrameSocket::Connect(socket, &error);
    ASSERT_TRUE(stalled) << error;
    ASSERT_EQ(send(stalled->Fd(), "\x09\x00", 2, 0), 2);  // two bytes of a length, then nothing

    ViSession rm, instr = Connect(&rm);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(instr), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    viClose(rm);
    EXPECT_EQ(Bench("report"),
              std::string(kResource) + " mode=normal whole=1 sealed=0\nexchanges=2\n");
}

TEST_F(VirtualMeterProcess, ASecondServerTakesOnlyASocketNobodyAnswersOn) {
    auto meter = std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket);
    ASSERT_TRUE(meter->Ready());
    const std::string lead = "tessal-virtual-meter: cannot listen on " + socket + ": ";

    // Where a server answers, a second one leaves, and the first serves on.
    MeterProcess second(TESSAL_VIRTUAL_METER, scenario, socket);
    EXPECT_FALSE(second.Ready());
    EXPECT_EQ(second.Said(),
              lead + "a server already answers there. End it first, or choose another path.\n");
    EXPECT_EQ(second.Stop(), 2);
    ViSession rm, instr = Connect(&rm);
    EXPECT_EQ(SendText(instr, "*idn?\n"), VI_SUCCESS);
    viClose(rm);
    EXPECT_EQ(meter->Stop(), 0);
    EXPECT_FALSE(std::filesystem::exists(socket));  // it took its socket along

    // The socket of a server that could not take it along (it was killed) is replaced.
    sockaddr_un address{};
    address.sun_family = AF_UNIX;
    socket.copy(address.sun_path, sizeof address.sun_path - 1);
    const int left = ::socket(AF_UNIX, SOCK_STREAM, 0);
    ASSERT_EQ(bind(left, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
    close(left);
    meter = std::make_unique<MeterProcess>(TESSAL_VIRTUAL_METER, scenario, socket);
    EXPECT_TRUE(meter->Ready());
    EXPECT_EQ(meter->Stop(), 0);

    // Anything else on the path is not the server's to remove.
    std::string error;
    ASSERT_TRUE(WriteFile(socket, ToBytes("mine\n"), &error)) << error;
    MeterProcess refused(TESSAL_VIRTUAL_METER, scenario, socket);
    EXPECT_FALSE(refused.Ready());
    EXPECT_EQ(refused.Said(), lead + "not a socket, left as it is. Choose another path.\n");
    EXPECT_EQ(refused.Stop(), 2);
    Bytes kept;
    ASSERT_TRUE(ReadFile(socket, &kept, &error)) << error;
    EXPECT_EQ(kept, ToBytes("mine\n"));
}

}  // namespace
