// The USB binding of the USBTMC backend on an emulated USB bus (umockdev): the meter is
// found and named from its descriptors, opened (the kernel's usbtmc driver moved aside and
// given back), identified through the VISA calls, and reported lost when it leaves the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstdlib>

#include "link/instrument_session.h"
#include "platform/usbtmc/usbfs_status.h"
#include "platform/usbtmc/usbtmc_backend.h"
#include "platform/usbtmc/usbtmc_message.h"
#include "state/updater_state.h"
#include "tests/platform/usbtmc/usbfs_device.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/scoped_overrides.h"
#include "tests/support/temp_dir.h"

namespace {

class UsbtmcOverUsbfs : public MeterFixture {
  protected:
    void TearDown() override {
        MeterFixture::TearDown();  // closes the sessions, so the interface goes back first
        usb_.reset();
    }
    // The meter on the emulated bus; libusb must start after this to see it.
    UsbfsDevice& Plug(UsbfsDevice::Identity identity = {}, UsbtmcQuirks quirks = {},
                      MeterSettings settings = {}) {
        usbMeter = std::make_shared<VirtualMeter>(settings);
        model = std::make_shared<UsbtmcDevice>(usbMeter, quirks);
        usb_.reset();
        usb_ = std::make_unique<UsbfsDevice>(model, identity);
        if (!UsbfsDevice::InMockEnvironment())
            ADD_FAILURE() << "run this test through umockdev-wrapper";
        return *usb_;
    }
    std::shared_ptr<UsbtmcBackend> StartBackend() {
        std::string error;
        std::shared_ptr<UsbtmcBackend> backend = UsbtmcBackend::Create(&error);
        EXPECT_TRUE(backend) << error;
        return backend;
    }

    std::shared_ptr<VirtualMeter> usbMeter;
    std::shared_ptr<UsbtmcDevice> model;

  private:
    std::unique_ptr<UsbfsDevice> usb_;
};

// On a full-speed meter (64-byte bulk packets) and a high-speed one (512), with an identity
// longer than the small packet: the reads are sized by the packets the device's descriptors
// give, so the high-speed meter's answer in one packet fits the read that takes it.
TEST_F(UsbtmcOverUsbfs, TheProgramFindsOpensAndIdentifiesTheMeter) {
    MeterSettings longName;
    longName.model = "TDM-3065 bench multimeter of six and a half digits";
    for (size_t packetSize : {64, 512}) {
        SCOPED_TRACE(packetSize);
        UsbtmcQuirks quirks;
        quirks.packetSize = packetSize;
        UsbfsDevice& usb = Plug({}, quirks, longName);
        ASSERT_GT(usbMeter->Settings().NormalReply().size() + usbtmc::kHeaderSize, 64u);
        visa::UseBackend(StartBackend());

        ASSERT_TRUE(OpenUsbtmc());
        EXPECT_EQ(std::string(g_resourceName.GetString()), "USB0::0x5453::0x4D31::TS000001::INSTR");
        EXPECT_EQ(std::string(g_lastReply.GetString()), usbMeter->Settings().NormalReply());
        ASSERT_EQ(usbMeter->Traffic().size(), 2u);
        EXPECT_EQ(usbMeter->Traffic()[0].bytes, "L0");
        EXPECT_EQ(usbMeter->Traffic()[1].bytes, "*idn?\n");
        EXPECT_TRUE(model->Violations().empty()) << model->Violations().front();

        CloseUsbtmc();
        // The kernel driver was moved aside before the claim and got the interface back after.
        EXPECT_EQ(usb.Events(), (std::vector<std::string>{"detach 0", "claim 0", "clear-halt 0x01",
                                                          "release 0", "attach 0"}));
        visa::UseBackend(nullptr);
    }
}

TEST_F(UsbtmcOverUsbfs, ADeviceWithoutASerialStringIsNamedByWhatTheKernelReadOrByItsPort) {
    struct Case {
        std::string sysfsSerial;
        std::string name;
    } cases[] = {
        {"KERNEL:7", "USB0::0x5453::0x4D31::KERNEL_7::INSTR"},
        {"", "USB0::0x5453::0x4D31::1-2::INSTR"},
    };
    for (const Case& c : cases) {
        UsbfsDevice::Identity identity;
        identity.serialString.clear();
        identity.sysfsSerial = c.sysfsSerial;
        Plug(identity);
        EXPECT_EQ(StartBackend()->List(), std::vector<std::string>{c.name});
    }
}

TEST_F(UsbtmcOverUsbfs, AMeterThatLeavesTheBusIsReportedLostAtOnce) {
    UsbfsDevice& usb = Plug();
    std::shared_ptr<UsbtmcBackend> backend = StartBackend();
    std::unique_ptr<InstrumentConnection> meter;
    ASSERT_EQ(backend->Open("usb0::0x5453::0x4d31::TS000001::instr", &meter), VI_SUCCESS);
    ViUInt32 count = 0;
    ASSERT_EQ(meter->Write(reinterpret_cast<const ViByte*>("*idn?\n"), 6, &count, 10000),
              VI_SUCCESS);

    usb.Unplug();
    ViByte buffer[100];
    EXPECT_EQ(meter->Read(buffer, sizeof buffer, &count, 10000), VI_ERROR_CONN_LOST);
    EXPECT_EQ(meter->Write(reinterpret_cast<const ViByte*>("*idn?\n"), 6, &count, 10000),
              VI_ERROR_CONN_LOST);
    EXPECT_EQ(clock.NowMs(), 0u);
    EXPECT_NE(backend->Explain(VI_ERROR_CONN_LOST).find("left the USB bus"), std::string::npos);
}

// The node says that a transfer finished the way the kernel's does, by polling writable, and a
// client that waits for anything else sleeps until its time-out: every exchange the meter
// answers at once must be back long before that.
TEST_F(UsbtmcOverUsbfs, AnExchangeTheMeterAnswersAtOnceIsBackLongBeforeItsTimeOut) {
    Plug();
    std::shared_ptr<UsbtmcBackend> backend = StartBackend();
    std::unique_ptr<InstrumentConnection> meter;
    ASSERT_EQ(backend->Open("USB0::0x5453::0x4D31::TS000001::INSTR", &meter), VI_SUCCESS);
    const ViByte query[] = {'*', 'i', 'd', 'n', '?', '\n'};
    constexpr ViUInt32 kTimeoutMs = 10000;
    const auto bound = std::chrono::milliseconds(kTimeoutMs / 10);
    const auto start = std::chrono::steady_clock::now();
    for (int i = 0; i < 20 && std::chrono::steady_clock::now() - start < bound; ++i) {
        ViByte reply[100];
        ViUInt32 count = 0, got = 0;
        ViStatus wrote = VI_ERROR_IO;
        ASSERT_EQ(meter->WriteThenRead(query, sizeof query, &count, &wrote, reply, sizeof reply,
                                       &got, kTimeoutMs),
                  VI_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got),
                  usbMeter->Settings().NormalReply());
    }
    EXPECT_LT(std::chrono::steady_clock::now() - start, bound);
}

// A transfer the device never finishes is withdrawn from the bus when its time is up, the
// device is told to drop it, and the connection goes on: the next query, message and read
// handed to the bus together, gets its own answer.
TEST_F(UsbtmcOverUsbfs, ATransferThatRunsOutOfTimeIsWithdrawnAndAborted) {
    enum class Call { kWrite, kRead, kWriteThenRead };
    struct Case {
        const char* name;
        Call call;
        uint8_t abortRequest;
    } cases[] = {
        {"a Bulk-OUT transfer never taken", Call::kWrite, usbtmc::kInitiateAbortBulkOut},
        {"a reply that never comes", Call::kRead, usbtmc::kInitiateAbortBulkIn},
        {"a message never taken, its read queued behind it", Call::kWriteThenRead,
         usbtmc::kInitiateAbortBulkOut},
    };
    const ViByte query[] = {'*', 'i', 'd', 'n', '?', '\n'};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        UsbtmcQuirks quirks;
        if (c.call != Call::kRead) quirks.silentOutTransfer = 0;
        Plug({}, quirks);
        std::shared_ptr<UsbtmcBackend> backend = StartBackend();
        std::unique_ptr<InstrumentConnection> meter;
        ASSERT_EQ(backend->Open("USB0::0x5453::0x4D31::TS000001::INSTR", &meter), VI_SUCCESS);
        ViByte reply[100];
        ViUInt32 count = 0, got = 0;
        ViStatus wrote = VI_SUCCESS;
        switch (c.call) {
            case Call::kWrite:
                EXPECT_EQ(meter->Write(query, sizeof query, &count, 50), VI_ERROR_TMO);
                break;
            case Call::kRead:
                EXPECT_EQ(meter->Read(reply, sizeof reply, &got, 50), VI_ERROR_TMO);
                break;
            case Call::kWriteThenRead:
                EXPECT_EQ(meter->WriteThenRead(query, sizeof query, &count, &wrote, reply,
                                               sizeof reply, &got, 50),
                          VI_ERROR_TMO);
                EXPECT_EQ(wrote, VI_ERROR_TMO);
                break;
        }
        bool aborted = false;
        for (const UsbtmcDevice::ControlCall& call : model->ControlCalls())
            aborted = aborted || call.request == c.abortRequest;
        EXPECT_TRUE(aborted);

        EXPECT_EQ(meter->WriteThenRead(query, sizeof query, &count, &wrote, reply, sizeof reply,
                                       &got, 1000),
                  VI_SUCCESS);
        EXPECT_EQ(wrote, VI_SUCCESS);
        EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got),
                  usbMeter->Settings().NormalReply());
        EXPECT_TRUE(model->Violations().empty()) << model->Violations().front();
        meter.reset();
    }
}

// A read request the device stalls is never answered: the read queued behind it is withdrawn
// at once, not left to run out its time, and the connection goes on after clearing the halt.
TEST_F(UsbtmcOverUsbfs, AReadQueuedBehindAStalledRequestIsWithdrawnAtOnce) {
    UsbfsDevice& usb = Plug();
    std::shared_ptr<UsbtmcBackend> backend = StartBackend();
    std::unique_ptr<InstrumentConnection> meter;
    ASSERT_EQ(backend->Open("USB0::0x5453::0x4D31::TS000001::INSTR", &meter), VI_SUCCESS);
    const ViByte query[] = {'*', 'i', 'd', 'n', '?', '\n'};
    ViByte reply[100];
    ViUInt32 count = 0, got = 0;
    ViStatus wrote = VI_ERROR_IO;
    usb.StallBulkOut(1);  // the message goes through, the request behind it is stalled

    // Left queued, the read would wait out the whole time-out: far longer than this takes.
    constexpr ViUInt32 kLongTimeoutMs = 60000;
    auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(meter->WriteThenRead(query, sizeof query, &count, &wrote, reply, sizeof reply, &got,
                                   kLongTimeoutMs),
              VI_ERROR_IO);
    EXPECT_LT(std::chrono::steady_clock::now() - start,
              std::chrono::milliseconds(kLongTimeoutMs / 2));
    EXPECT_EQ(wrote, VI_SUCCESS);

    EXPECT_EQ(
        meter->WriteThenRead(query, sizeof query, &count, &wrote, reply, sizeof reply, &got, 1000),
        VI_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(reply), got), usbMeter->Settings().NormalReply());
}

constexpr const char* kChildVariable = "TESSAL_USBFS_CHILD";

// Run anew as the program of the test below, this binary takes the meter and ends with it
// open, as the tool does, before any test runs; the filter it is given only has to name a
// test, so that the test environments are set up at all.
class EndsWithTheMeterOpen final : public ::testing::Environment {
  public:
    void SetUp() override {
        if (!std::getenv(kChildVariable)) return;
        ManualClock clock;
        ScriptedWindowServices windows{clock};
        NullConsole console;
        ScopedClock useClock(clock);
        ScopedWindowServices useWindows(windows);
        ScopedConsole useConsole(console);
        std::string error;
        visa::UseBackend(UsbtmcBackend::Create(&error));
        std::exit(OpenUsbtmc() ? 0 : 1);
    }
};
::testing::Environment* const kChildProgram =
    ::testing::AddGlobalTestEnvironment(new EndsWithTheMeterOpen);

// The program leaves its connection open until it ends; the kernel driver must still get
// the interface back then, or the meter stays unusable for other programs until replugged.
// The program is this test binary run anew (a fork of it would inherit umockdev's threads).
TEST_F(UsbtmcOverUsbfs, TheKernelDriverGetsTheInterfaceBackWhenTheProgramEndsWithItOpen) {
    UsbfsDevice& usb = Plug();
    std::vector<std::string> environment = {std::string(kChildVariable) + "=1"};
    for (char** variable = environ; *variable; ++variable) environment.emplace_back(*variable);
    std::vector<char*> envp;
    for (std::string& variable : environment) envp.push_back(variable.data());
    envp.push_back(nullptr);
    std::string filter = "--gtest_filter=UsbfsStatus.EveryErrorOfTheDeviceNodeBecomesOneVisaStatus";
    char* argv[] = {const_cast<char*>("usbtmc_usbfs_tests"), filter.data(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_addopen(&actions, STDOUT_FILENO, "/dev/null", O_WRONLY, 0);
    pid_t child = 0;
    ASSERT_EQ(posix_spawn(&child, "/proc/self/exe", &actions, nullptr, argv, envp.data()), 0);
    posix_spawn_file_actions_destroy(&actions);

    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0);
    std::vector<std::string> events = usb.Events();
    ASSERT_FALSE(events.empty());
    EXPECT_EQ(events.front(), "detach 0");
    EXPECT_EQ(events.back(), "attach 0");
}

TEST_F(UsbtmcOverUsbfs, ARefusedOpenIsExplainedToTheUser) {
    Plug();
    std::shared_ptr<UsbtmcBackend> backend = StartBackend();
    std::unique_ptr<InstrumentConnection> meter;
    const std::string name = "USB0::0x5453::0x4D31::ELSEWHERE::INSTR";
    EXPECT_EQ(backend->Open(name, &meter), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(
        backend->Explain(kUsbNoPermission),
        "This user has no permission to use " + name +
            ". Install packaging/udev/70-tessal-usbtmc.rules as "
            "/etc/udev/rules.d/70-tessal-usbtmc.rules, run \"udevadm control --reload-rules\" as "
            "root, then unplug the meter and plug it in again.");
    EXPECT_EQ(backend->Explain(VI_ERROR_TMO), "");
}

// The claim of the interface is what keeps a second program off the meter, whoever runs it:
// its open is refused before a byte reaches the meter, in the words every backend uses, and
// it gets the meter once the first has let go.
TEST_F(UsbtmcOverUsbfs, AMeterHeldByOneOpenIsRefusedToTheNext) {
    Plug();
    visa::UseBackend(StartBackend());
    ViSession rm = VI_NULL, first = VI_NULL, second = VI_NULL;
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    const std::string name = "USB0::0x5453::0x4D31::TS000001::INSTR";
    ASSERT_EQ(viOpen(rm, const_cast<char*>(name.c_str()), 0, 0, &first), VI_SUCCESS);
    const size_t seen = usbMeter->Traffic().size();

    EXPECT_EQ(viOpen(rm, const_cast<char*>(name.c_str()), 0, 0, &second), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(visa::ExplainStatus(VI_ERROR_RSRC_BUSY),
              name + " is in use by another program. Close that program, then try again.");
    EXPECT_EQ(usbMeter->Traffic().size(), seen);

    EXPECT_EQ(viClose(first), VI_SUCCESS);
    EXPECT_EQ(viOpen(rm, const_cast<char*>(name.c_str()), 0, 0, &second), VI_SUCCESS);
}

TEST(UsbfsStatus, EveryErrorOfTheDeviceNodeBecomesOneVisaStatus) {
    struct Case {
        int error;
        ViStatus visa;
    } calls[] = {
        {0, VI_SUCCESS},
        {ETIMEDOUT, VI_ERROR_TMO},
        {ENODEV, VI_ERROR_CONN_LOST},
        {ENOENT, VI_ERROR_CONN_LOST},
        {ESHUTDOWN, VI_ERROR_CONN_LOST},
        {EACCES, VI_ERROR_INV_SETUP},
        {EPERM, VI_ERROR_INV_SETUP},
        {EBUSY, VI_ERROR_RSRC_BUSY},
        {ENOMEM, VI_ERROR_ALLOC},
        {EPIPE, VI_ERROR_IO},
        {EOVERFLOW, VI_ERROR_IO},
        {EPROTO, VI_ERROR_IO},
        {EIO, VI_ERROR_IO},
        {EINTR, VI_ERROR_IO},
        {EINVAL, VI_ERROR_SYSTEM_ERROR},
        {ENOTTY, VI_ERROR_SYSTEM_ERROR},
    };
    for (const Case& c : calls) EXPECT_EQ(ViStatusFromErrno(c.error), c.visa) << c.error;
    // A finished URB: withdrawn ones only ever ran out of time.
    Case urbs[] = {
        {0, VI_SUCCESS},
        {-ENOENT, VI_ERROR_TMO},
        {-ECONNRESET, VI_ERROR_TMO},
        {-ENODEV, VI_ERROR_CONN_LOST},
        {-ESHUTDOWN, VI_ERROR_CONN_LOST},
        {-EPIPE, VI_ERROR_IO},
        {-EOVERFLOW, VI_ERROR_IO},
        {-EPROTO, VI_ERROR_IO},
    };
    for (const Case& c : urbs) EXPECT_EQ(ViStatusFromUrb(c.error), c.visa) << c.error;
}

}  // namespace
