// The libusb binding of the USBTMC backend on an emulated USB bus (umockdev): the meter is
// found and named from its descriptors, opened (the kernel's usbtmc driver moved aside and
// given back), identified through the VISA calls, and reported lost when it leaves the bus.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <libusb.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>

#include "link/instrument_session.h"
#include "platform/usbtmc/libusb_status.h"
#include "platform/usbtmc/usbtmc_backend.h"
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
    UsbfsDevice& Plug(UsbfsDevice::Identity identity = {}) {
        usbMeter = std::make_shared<VirtualMeter>(MeterSettings{});
        model = std::make_shared<UsbtmcDevice>(usbMeter);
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

TEST_F(UsbtmcOverUsbfs, TheProgramFindsOpensAndIdentifiesTheMeter) {
    UsbfsDevice& usb = Plug();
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
        TempDir locks;
        visa::SetLockDirectory(locks.Path());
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
    std::string filter = "--gtest_filter=LibusbStatus.EveryLibusbErrorBecomesOneVisaStatus";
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
    EXPECT_EQ(backend->Explain(VI_ERROR_RSRC_BUSY),
              name + " is in use by another program. Close that program, then try again.");
    EXPECT_EQ(backend->Explain(VI_ERROR_TMO), "");
}

TEST(LibusbStatus, EveryLibusbErrorBecomesOneVisaStatus) {
    struct Case {
        int libusb;
        ViStatus visa;
    } cases[] = {
        {LIBUSB_SUCCESS, VI_SUCCESS},
        {LIBUSB_ERROR_TIMEOUT, VI_ERROR_TMO},
        {LIBUSB_ERROR_NO_DEVICE, VI_ERROR_CONN_LOST},
        {LIBUSB_ERROR_ACCESS, VI_ERROR_INV_SETUP},
        {LIBUSB_ERROR_BUSY, VI_ERROR_RSRC_BUSY},
        {LIBUSB_ERROR_NOT_FOUND, VI_ERROR_RSRC_NFOUND},
        {LIBUSB_ERROR_NO_MEM, VI_ERROR_ALLOC},
        {LIBUSB_ERROR_PIPE, VI_ERROR_IO},
        {LIBUSB_ERROR_OVERFLOW, VI_ERROR_IO},
        {LIBUSB_ERROR_IO, VI_ERROR_IO},
        {LIBUSB_ERROR_INTERRUPTED, VI_ERROR_IO},
        {LIBUSB_ERROR_INVALID_PARAM, VI_ERROR_SYSTEM_ERROR},
        {LIBUSB_ERROR_NOT_SUPPORTED, VI_ERROR_SYSTEM_ERROR},
        {LIBUSB_ERROR_OTHER, VI_ERROR_SYSTEM_ERROR},
    };
    for (const Case& c : cases)
        EXPECT_EQ(ViStatusFromLibusb(c.libusb), c.visa) << libusb_error_name(c.libusb);
}

}  // namespace
