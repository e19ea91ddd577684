// The logind lock against python-dbusmock's logind on a private system bus: taken with the
// program's name and reason, given back when released, and nothing at all (no lock, no word)
// when logind or the whole bus is missing.
#include "platform/logind/logind_inhibitor.h"

#include <gtest/gtest.h>

#include "platform/meter_write_guard.h"
#include "tests/support/mock_logind.h"

namespace {

const MockLogind::Inhibitor kOurLock{"sleep:shutdown:idle", "Tessal_update",
                                     "Updating the meter's firmware", "block"};

TEST(LogindInhibitor, TakesTheLockWithItsNameAndReasonAndGivesItBack) {
    MockLogind logind;
    ASSERT_TRUE(logind.BusUp());
    ASSERT_TRUE(logind.StartLogind());
    LogindInhibitor inhibitor;

    ASSERT_TRUE(inhibitor.Take(kMeterWriteReason));
    EXPECT_EQ(MockLogind::ListInhibitors(), std::vector<MockLogind::Inhibitor>{kOurLock});
    inhibitor.Release();
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
    inhibitor.Release();  // harmless a second time

    // Taken again for the next update, and given back when the inhibitor goes.
    {
        LogindInhibitor second;
        ASSERT_TRUE(second.Take(kMeterWriteReason));
        EXPECT_EQ(MockLogind::ListInhibitors().size(), 1u);
    }
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
}

TEST(LogindInhibitor, TheGuardHoldsTheLockForItsLifetime) {
    MockLogind logind;
    ASSERT_TRUE(logind.StartLogind());
    LogindInhibitor inhibitor;
    SetSleepInhibitor(&inhibitor);
    {
        MeterWriteGuard guard;
        EXPECT_EQ(MockLogind::ListInhibitors(), std::vector<MockLogind::Inhibitor>{kOurLock});
    }
    EXPECT_TRUE(MockLogind::NoneHeldWithin());
    SetSleepInhibitor(nullptr);
}

TEST(LogindInhibitor, WithoutLogindOnTheBusNothingIsTakenAndNothingSaid) {
    MockLogind bus;  // the bus only
    ASSERT_TRUE(bus.BusUp());
    LogindInhibitor inhibitor;
    ::testing::internal::CaptureStderr();
    ::testing::internal::CaptureStdout();
    EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));
    inhibitor.Release();
    EXPECT_EQ(::testing::internal::GetCapturedStdout(), "");
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

TEST(LogindInhibitor, WithoutASystemBusNothingIsTakenAndNothingSaid) {
    setenv("DBUS_SYSTEM_BUS_ADDRESS", "unix:path=/nonexistent/tessal-no-bus", 1);
    LogindInhibitor inhibitor;
    ::testing::internal::CaptureStderr();
    EXPECT_FALSE(inhibitor.Take(kMeterWriteReason));
    inhibitor.Release();
    EXPECT_EQ(::testing::internal::GetCapturedStderr(), "");
}

}  // namespace
