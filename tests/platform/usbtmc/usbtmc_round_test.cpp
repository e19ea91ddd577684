// The program's own link code over USB: identify, switch to update mode across the meter's
// restart, erase and program a flash target, all through the USBTMC framing and the device
// model of the meter.
#include <gtest/gtest.h>

#include <cstring>

#include "link/flash_protocol.h"
#include "link/instrument_session.h"
#include "state/updater_state.h"
#include "tests/platform/usbtmc/model_backend.h"
#include "tests/support/meter_fixture.h"
#include "tools/package_builder.h"

namespace {

class UsbtmcRound : public MeterFixture {
  protected:
    // Builds a fresh meter from the settings, puts it behind a ModelBackend with the given quirks
    // and installs that as the VISA backend; the backend is returned so a test can inspect the
    // devices it has seen.
    ModelBackend& PlugModel(MeterSettings settings, UsbtmcQuirks quirks = {}) {
        usbMeter = std::make_shared<VirtualMeter>(settings);
        auto backend = std::make_shared<ModelBackend>(usbMeter, quirks);
        visa::UseBackend(backend);
        return *backend;
    }
    // Replaced on every PlugModel call, so assertions always refer to the meter plugged last.
    std::shared_ptr<VirtualMeter> usbMeter;
};

TEST_F(UsbtmcRound, IdentifySwitchEraseAndProgramOverUsbtmc) {
    // The whole round runs once at 64 and once at 512 bytes per packet; each pass resets the
    // updater state and plugs a new meter, so nothing carries over between passes.
    for (size_t packetSize : {64u, 512u}) {
        SCOPED_TRACE("packet size " + std::to_string(packetSize));
        ResetUpdaterState();
        UsbtmcQuirks quirks;
        quirks.packetSize = packetSize;
        ModelBackend& backend = PlugModel(MeterSettings{}, quirks);

        ASSERT_TRUE(OpenUsbtmc());
        EXPECT_EQ(std::string(g_lastReply.GetString()), usbMeter->Settings().NormalReply());
        EXPECT_EQ(std::string(g_usbVid.GetString()), "0x5453");
        EXPECT_EQ(std::string(g_usbPid.GetString()), "0x4D31");
        EXPECT_EQ(std::string(g_meterVersion[2].GetString()), "01.20");

        // "syst:update" restarts the meter: the USB device goes away and comes back.
        EXPECT_EQ(EnterUpdateMode(), kSwitched);
        // The second call finds the meter already restarted in update mode, so it reports
        // kInUpdateMode instead of switching again.
        EXPECT_EQ(EnterUpdateMode(), kInUpdateMode);
        ASSERT_TRUE(usbMeter->InUpdateMode());
        // One device for each appearance on the bus: the meter before its restart and the one that
        // came back in update mode.
        ASSERT_EQ(backend.Devices().size(), 2u);

        ImageRecipe recipe;
        recipe.targetMode = 2;
        // 5 * 256 + 17 = 1297 bytes, a length that is not a multiple of 256.
        recipe.firmware.resize(5 * 256 + 17);
        for (size_t i = 0; i < recipe.firmware.size(); ++i)
            recipe.firmware[i] = static_cast<uint8_t>(i * 7 + 3);
        Bytes image = BuildImage(recipe);
        // ProgramFlash is given only a length, so the image has to be in g_imageBuf before it is
        // called.
        std::memcpy(g_imageBuf, image.data(), image.size());

        ASSERT_TRUE(EraseFlash(2));
        EXPECT_TRUE(g_statusWord & 0x100);
        ASSERT_TRUE(ProgramFlash(2, static_cast<int32_t>(image.size())));
        EXPECT_EQ(usbMeter->ProgrammedFlash(2), ExpectedFlash(recipe));
        EXPECT_TRUE(usbMeter->Sealed(2));

        // gtest builds the streamed message only when the expectation fails, so front() is reached
        // only on a non-empty list.
        for (const auto& device : backend.Devices())
            EXPECT_TRUE(device->Violations().empty()) << device->Violations().front();
        CloseUsbtmc();
    }
}

TEST_F(UsbtmcRound, AMeterOffTheBusFailsAtOnceAndIsFoundAgainWhenBack) {
    PlugModel(MeterSettings{});
    ASSERT_TRUE(OpenUsbtmc());
    ViUInt32 count = 0;
    // 12 is the length of "syst:update\n".
    ASSERT_EQ(viWrite(g_instr, reinterpret_cast<ViBuf>("syst:update\n"), 12, &count), VI_SUCCESS);
    uint64_t before = clock.NowMs();
    EXPECT_EQ(viRead(g_instr, g_replyBuf, 100, &count), VI_ERROR_CONN_LOST);
    EXPECT_EQ(viWrite(g_instr, reinterpret_cast<ViBuf>("*idn?\n"), 6, &count), VI_ERROR_CONN_LOST);
    // An unchanged clock shows that the lost connection fails at once instead of waiting out a
    // timeout.
    EXPECT_EQ(clock.NowMs(), before);
    CloseUsbtmc();

    // After the switch wait, the meter is back on the bus in update mode, and a fresh open must
    // find it.
    clock.SleepMs(kSwitchWaitMs);
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(std::string(g_lastReply.GetString()), usbMeter->Settings().UpdateReply());
}

// A VISA library may open a session and still answer with a warning (positive) status, such
// as VI_SUCCESS_DEV_NPRESENT; the meter's connection takes only VI_SUCCESS as opened.
TEST_F(UsbtmcRound, AnOpenAnsweredWithAWarningIsAFailedOpen) {
    constexpr ViStatus kOpenedButNotResponding = 0x3FFF007D;  // VI_SUCCESS_DEV_NPRESENT
    class WarningBackend final : public InstrumentBackend {
      public:
        explicit WarningBackend(std::shared_ptr<ModelBackend> model) : model_(std::move(model)) {}
        std::vector<std::string> List() override { return model_->List(); }
        ViStatus Open(const std::string& name,
                      std::unique_ptr<InstrumentConnection>* connection) override {
            ViStatus status = model_->Open(name, connection);
            // Every successful open becomes the warning status, and failures pass through
            // unchanged.
            return status == VI_SUCCESS ? kOpenedButNotResponding : status;
        }

      private:
        std::shared_ptr<ModelBackend> model_;
    };
    usbMeter = std::make_shared<VirtualMeter>(MeterSettings{});
    visa::UseBackend(std::make_shared<WarningBackend>(std::make_shared<ModelBackend>(usbMeter)));

    EXPECT_FALSE(OpenUsbtmc());
    // Empty traffic shows that the refused open sent no command to the meter.
    EXPECT_TRUE(usbMeter->Traffic().empty());
}

}  // namespace
