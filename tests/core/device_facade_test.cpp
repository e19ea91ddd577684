/*
 * Tests how DeviceFacade answers each op code, with a fake meter from MeterFixture behind it.
 * Connecting returns the meter's identity reply followed by its vendor and product IDs, and stores
 * that reply in g_idnReply. Ops 1 to 4 return the matching g_packageInfo entry, and every other op
 * answers "error". The mode ops still record their mode in g_meterMode, and closing the link
 * writes a console line each time. AskYesNo hands back whatever answer the dialog gives.
 */
#include "core/device_facade.h"

#include <gtest/gtest.h>

#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"

namespace {

using Facade = MeterFixture;

TEST_F(Facade, IdentifyGivesTheDeviceReport) {
    EXPECT_EQ(DeviceFacade(kConnectMeter),
              "Tessal,TDM-3065,TS000001,01.20-05-01\nvid=0x5453 pid=0x4D31");
    EXPECT_EQ(g_idnReply, "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    EXPECT_EQ(DeviceFacade(kDescribeConnection),
              "Tessal,TDM-3065,TS000001,01.20-05-01\n\nUSB0::0x5453::0x4D31::TS000001::INSTR");
}

TEST_F(Facade, NoMeterAnswersNoAndKeepsTheLastReply) {
    g_idnReply = "kept";
    MeterSettings settings;
    settings.faults = {{FaultKind::kNoInstrument}};
    UseMeter(settings);
    EXPECT_EQ(DeviceFacade(kConnectMeter), "NO");
    EXPECT_EQ(g_idnReply, "kept");
}

TEST_F(Facade, OpTable) {
    EXPECT_EQ(DeviceFacade(kDescribeConnection), "\n");  // nothing opened yet
    for (int op = 1; op <= 4; ++op) EXPECT_EQ(DeviceFacade(op), "") << op;
    // Index 0 is never read by ops 1 to 4, and index 5 holds "never", so op 5 answering "error"
    // below shows that the table stops at op 4.
    const char* facts[] = {"", "01.25", "05", "0x5453", "0x4D31", "never"};
    for (int i = 0; i < 6; ++i) g_packageInfo[i] = facts[i];
    for (int op = 1; op <= 4; ++op) EXPECT_EQ(DeviceFacade(op), facts[op]) << op;

    // Negative, large and out-of-range op codes all fall through to "error", whatever
    // g_packageInfo holds.
    for (int op : {5, 10, -1, 100, 0x7fffffff}) EXPECT_EQ(DeviceFacade(op), "error") << op;
    EXPECT_EQ(g_meterMode, "");
    EXPECT_EQ(DeviceFacade(kMarkUpdateMode), "error");
    EXPECT_EQ(g_meterMode, "update");
    EXPECT_EQ(DeviceFacade(kMarkNormalMode), "error");
    EXPECT_EQ(g_meterMode, "normal");
    // None of the ops above sent anything to the meter, including the two mode changes.
    EXPECT_TRUE(Meter().Traffic().empty());
}

TEST_F(Facade, CloseTwiceThenReconnect) {
    ASSERT_NE(DeviceFacade(kConnectMeter), "NO");
    // Each close answers "error" and prints "close usbtmc", even when the link is already closed;
    // the reconnect afterwards opens a second connection.
    EXPECT_EQ(DeviceFacade(kCloseLink), "error");
    EXPECT_EQ(DeviceFacade(kCloseLink), "error");
    EXPECT_EQ(console.output, "close usbtmc\nclose usbtmc\n");
    EXPECT_NE(DeviceFacade(kConnectMeter), "NO");
    EXPECT_EQ(Meter().Connections(), 2);
}

TEST_F(Facade, AskYesNoPassesTheAnswerThrough) {
    // The queued answers come back in order, one per box, and each box is shown with the title
    // "update" and the yes/no buttons.
    windows.answers = {IDYES, IDNO};
    EXPECT_EQ(AskYesNo("Please restart the meter."), IDYES);
    EXPECT_EQ(AskYesNo("again?"), IDNO);
    ASSERT_EQ(windows.boxes.size(), 2u);
    EXPECT_EQ(windows.boxes[0], (BoxCall{"Please restart the meter.", "update", MB_YESNO}));
}

}  // namespace
