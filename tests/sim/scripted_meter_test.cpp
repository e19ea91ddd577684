/*
 * Tests ScriptedMeter, which answers VISA reads from a fixed list of replies taken in turn under a
 * manual clock: a reply longer than the read is split, a missing reply times out, and a new
 * connection drops whatever was left unread.
 */
#include "sim/scripted_meter.h"

#include <gtest/gtest.h>

#include "platform/clock.h"
#include "tests/support/scoped_overrides.h"

namespace {

TEST(ScriptedMeter, ReadsItsRepliesInTurnAsVisaWould) {
    ManualClock clock;
    ScopedClock useClock(clock);
    // The replies are seven bytes, no reply at all, an empty reply, and three bytes.
    ScriptedMeter meter({std::string(7, 'a'), std::nullopt, "", "xyz"});
    std::unique_ptr<InstrumentConnection> connection;
    // Open accepts the meter's own resource name and reports a different vendor id as not found.
    ASSERT_EQ(meter.Open("USB0::0x5453::0x4D31::TS000001::INSTR", &connection), VI_SUCCESS);
    EXPECT_EQ(meter.Open("USB0::0x1111::0x4D31::TS000001::INSTR", &connection),
              VI_ERROR_RSRC_NFOUND);
    ASSERT_EQ(meter.Open(meter.List().at(0), &connection), VI_SUCCESS);

    ViByte buffer[8] = {};
    ViUInt32 got = 0, written = 0;
    EXPECT_EQ(connection->Write(reinterpret_cast<const ViByte*>("*idn?\n"), 6, &written, 0),
              VI_SUCCESS);
    EXPECT_EQ(connection->Read(buffer, 4, &got, 500), VI_SUCCESS_MAX_CNT);  // 4 of 7 bytes
    EXPECT_EQ(got, 4u);
    EXPECT_EQ(connection->Read(buffer, 4, &got, 500), VI_SUCCESS);  // the other 3
    EXPECT_EQ(got, 3u);
    // A silent reply uses the read's full 500 ms timeout on the manual clock.
    EXPECT_EQ(connection->Read(buffer, 4, &got, 500), VI_ERROR_TMO);  // the silent one
    EXPECT_EQ(clock.NowMs(), 500u);
    EXPECT_EQ(connection->Read(buffer, 4, &got, 500), VI_SUCCESS);  // the empty one
    EXPECT_EQ(got, 0u);
    // Only 2 of "xyz" fit, so one byte is left for a read that never comes.
    EXPECT_EQ(connection->Read(buffer, 2, &got, 500), VI_SUCCESS_MAX_CNT);
    // A new connection starts clean: the rest of "xyz" is gone, and nothing is left.
    ASSERT_EQ(meter.Open(meter.List().at(0), &connection), VI_SUCCESS);
    EXPECT_EQ(meter.RepliesLeft(), 0u);
    EXPECT_EQ(connection->Read(buffer, 4, &got, 500), VI_ERROR_TMO);
    EXPECT_EQ(meter.Received(), (std::vector<std::string>{"*idn?\n"}));
}

}  // namespace
