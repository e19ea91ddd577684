// One program at a time on a virtual meter, as on a USB bus: two sessions of one process get
// the meter one after the other, and the one refused never reaches it.
#include <gtest/gtest.h>

#include <string>

#include "platform/visa/backend.h"
#include "sim/meter_bus.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/visa_text.h"

namespace {

constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

class MeterClaim : public MeterFixture {
  protected:
    void SetUp() override {
        MeterFixture::SetUp();
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    }

    ViStatus Open(ViSession* instr, const std::string& name = kResource) {
        return viOpen(rm, const_cast<ViRsrc>(name.c_str()), VI_NULL, VI_NULL, instr);
    }

    ViSession rm = VI_NULL;
};

TEST_F(MeterClaim, ASecondSessionIsRefusedWhileTheFirstHoldsTheMeterAndGetsItAfter) {
    ViSession first = VI_NULL, second = VI_NULL;
    ASSERT_EQ(Open(&first), VI_SUCCESS);
    ASSERT_EQ(SendText(first, "*idn?\n"), VI_SUCCESS);

    // Refused before the meter hears of it, with the words every backend uses.
    EXPECT_EQ(Open(&second), VI_ERROR_RSRC_BUSY);
    EXPECT_EQ(second, VI_NULL);
    EXPECT_EQ(visa::ExplainStatus(VI_ERROR_RSRC_BUSY),
              std::string(kResource) +
                  " is in use by another program. Close that program, then try again.");
    EXPECT_EQ(Meter().Connections(), 1);

    // The first's answer is still there for it, and the meter heard only the first.
    EXPECT_EQ(ReceiveText(first), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    EXPECT_EQ(Messages(), std::vector<std::string>{"*idn?\n"});

    ASSERT_EQ(viClose(first), VI_SUCCESS);
    ASSERT_EQ(Open(&second), VI_SUCCESS);
    EXPECT_EQ(SendText(second, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(second), "Tessal,TDM-3065,TS000001,01.20-05-01\n");
}

TEST_F(MeterClaim, AMeterThatLeftTheBusComesBackFree) {
    MeterSettings settings;
    settings.updatePid = 0x4D32;
    UseMeter(settings);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession first = VI_NULL, second = VI_NULL;
    ASSERT_EQ(Open(&first), VI_SUCCESS);
    ASSERT_EQ(SendText(first, "syst:update\n"), VI_SUCCESS);
    clock.SleepMs(settings.switchMs);

    // The holder's connection went with the meter; it has not closed it, and need not.
    const std::string updateName = "USB0::0x5453::0x4D32::TS000001::INSTR";
    ASSERT_EQ(Open(&second, updateName), VI_SUCCESS);
    EXPECT_EQ(SendText(first, "*idn?\n"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(SendText(second, "*idn?\n"), VI_SUCCESS);
    EXPECT_EQ(ReceiveText(second), "Tessal,TDM-3065 update,TS000001,01.20-05-01\n");

    // The late close of the old connection does not give away the new one's claim.
    ASSERT_EQ(viClose(first), VI_SUCCESS);
    ViSession third = VI_NULL;
    EXPECT_EQ(Open(&third, updateName), VI_ERROR_RSRC_BUSY);
}

// Two meters whose serial numbers differ only in a character a file name would fold are two
// meters: one held does not hold the other.
TEST_F(MeterClaim, MetersWithLookAlikeSerialsAreHeldApart) {
    MeterSettings dash, dot;
    dash.serial = "TS-0001";
    dot.serial = "TS.0001";
    visa::UseBackend(std::make_shared<SimBackend>(MeterBus::FromSettings({dash, dot})));
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViSession first = VI_NULL, second = VI_NULL;
    ASSERT_EQ(Open(&first, "USB0::0x5453::0x4D31::TS-0001::INSTR"), VI_SUCCESS);
    EXPECT_EQ(Open(&second, "USB0::0x5453::0x4D31::TS.0001::INSTR"), VI_SUCCESS);
}

}  // namespace
