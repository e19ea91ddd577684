// A meter plugged into the USB bus after start-up (umockdev): the window that came up without
// a meter finds it through the USBTMC backend and identifies it as start-up would.
#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "platform/usbtmc/usbtmc_backend.h"
#include "state/updater_state.h"
#include "tests/platform/usbtmc/usbfs_device.h"
#include "tests/ui/dialog_fixture.h"

namespace {

using UsbMeterPluggedInLate = DialogFixture;

TEST_F(UsbMeterPluggedInLate, IsFoundByTheWaitingWindow) {
    auto meter = std::make_shared<VirtualMeter>(MeterSettings{});
    auto model = std::make_shared<UsbtmcDevice>(meter);
    // The bus exists before the backend starts, so libusb watches it; the meter is not on it.
    UsbfsDevice usb(model, {}, /*plugged=*/false);
    std::string error;
    std::shared_ptr<UsbtmcBackend> backend = UsbtmcBackend::Create(&error);
    ASSERT_TRUE(backend) << error;
    visa::UseBackend(backend);

    std::string waiting;
    dialogs.userActions[IDD_TESSAL_UPDATE_DIALOG] = {[&](ScriptedDialogHost& host) {
        waiting = Status();
        usb.PlugIn();
        // libusb learns of the device on its own thread; what is waited for is that thread,
        // not the clock.
        auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
        while (backend->List().empty() && std::chrono::steady_clock::now() < deadline)
            std::this_thread::yield();
        host.Elapse(5000);
    }};
    RunApp();

    EXPECT_EQ(waiting, "Waiting for a meter: connect it with its USB cable.");
    EXPECT_EQ(Status(), "Please click \"select\" button and find the file you want to update.\n");
    EXPECT_TRUE(Main().Enabled(IDOK));
    EXPECT_EQ(std::string(g_resourceName.GetString()), "USB0::0x5453::0x4D31::TS000001::INSTR");
    EXPECT_EQ(std::string(g_deviceReport.GetString()),
              meter->Settings().NormalReply() + "vid=0x5453 pid=0x4D31");
    visa::UseBackend(nullptr);  // the interface goes back before the bus goes
}

}  // namespace
