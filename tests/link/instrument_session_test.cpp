/*
 * Runs the session's connect, identify, close and update-mode switch against simulated meters on a
 * virtual bus, with the clock, sleeps, message boxes and key waits recorded by the fixture.
 * OpenUsbtmc sends L0 and *idn? as the first messages of each connection. It then splits the reply
 * into g_usbVid, g_usbPid, g_resourceName and g_meterVersion. EnterUpdateMode asks *idn? again
 * and, for a normal meter, sends syst:update and reconnects. The tests check these globals, the
 * traffic each meter received, the log text and the simulated time, so a change in the order of
 * steps or in a wait shows up.
 */
#include "link/instrument_session.h"

#include <gtest/gtest.h>

#include "sim/meter_bus.h"
#include "sim/sim_backend.h"
#include "state/updater_state.h"
#include "tests/support/meter_fixture.h"
#include "tests/support/other_process.h"

namespace {

using Session = MeterFixture;

TEST_F(Session, OpenIdentifiesAndSplitsTheMeter) {
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_lastReply, "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    EXPECT_EQ(g_usbVid, "0x5453");
    EXPECT_EQ(g_usbPid, "0x4D31");
    EXPECT_EQ(g_resourceName, "USB0::0x5453::0x4D31::TS000001::INSTR");
    // The last field, 01.20-05-01, gives 05 to [0], 01 to [1] and 01.20 to both [2] and [3].
    EXPECT_EQ(g_meterVersion[0], "05");
    EXPECT_EQ(g_meterVersion[1], "01");
    EXPECT_EQ(g_meterVersion[2], "01.20");
    EXPECT_EQ(g_meterVersion[3], "01.20");
    EXPECT_EQ(g_logText, "devbice : USB0::0x5453::0x4D31::TS000001::INSTR\n<-- *idn?\n");
    // Open sleeps 1000 ms and then 100 ms, and nothing else.
    EXPECT_EQ(windows.sleeps, (std::vector<DWORD>{1000, 100}));
    EXPECT_EQ(Messages(), (std::vector<std::string>{"L0", "*idn?\n"}));
}

TEST_F(Session, UpdateAboveIndexZeroLeavesTheVersionsAlone) {
    // A meter starting in update mode has "update" inside its reply but not at its start, so Open
    // leaves g_meterVersion as it was, whereas a reply starting with "update" is split like a
    // normal one.
    g_meterVersion[2] = "kept";
    MeterSettings settings;
    settings.startInUpdateMode = true;
    UseMeter(settings);
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_meterVersion[2], "kept");

    settings.updateReply =
        "update,TDM-3065,TS000001,02.00-06-07\n";  // at index 0 it does not count
    UseMeter(settings);
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_meterVersion[2], "02.00");
}

// Once a meter is chosen, no connect opens another, however the bus looks: the chosen one is
// looked for every 250 ms for 10 s after the connect's own wait, and found when it comes back
// in that time; a meter listed before it is never opened.
TEST_F(Session, EveryConnectAfterTheFirstOpensOnlyTheChosenMeter) {
    // On a bus with a and b, both normal, the first connect picks a, the first listed, and keeps
    // its serial in g_chosenSerial.
    MeterSettings a, b;
    b.serial = "TS000002";
    auto bus = MeterBus::FromSettings({a, b});
    VirtualMeter& meterA = *bus->Meters()[0];
    VirtualMeter& meterB = *bus->Meters()[1];
    visa::UseBackend(std::make_shared<SimBackend>(bus));
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_chosenSerial, "TS000001");
    CloseUsbtmc();

    struct Case {
        const char* name;
        int64_t backAfterMs;  // after the switch; -1: never
        bool opened;
    };
    // Times count from the switch. Open's own 1000 ms wait comes first, then a search every 250 ms
    // for 10 s, so 10750 ms falls inside the search and 11001 ms is just past its end at 11000 ms.
    const Case cases[] = {
        {"back before the connect looks", 500, true},
        {"back within the search", 1000 + 9750, true},
        {"back just too late", 1000 + 10001, false},
        {"never back", -1, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterSettings settingsA = a;
        // The kNoReturn fault, rather than a switch time, keeps the never-back meter away.
        settingsA.switchMs = c.backAfterMs < 0 ? 0 : static_cast<uint32_t>(c.backAfterMs);
        if (c.backAfterMs < 0) settingsA.faults = {{FaultKind::kNoReturn}};
        // B now comes first on the bus, in its update mode, as a first-found search meets it.
        MeterSettings settingsB = b;
        settingsB.startInUpdateMode = true;
        auto twoMeters = MeterBus::FromSettings({settingsB, settingsA});
        visa::UseBackend(std::make_shared<SimBackend>(twoMeters));
        VirtualMeter& chosen = *twoMeters->Meters()[1];
        const uint8_t kSwitch[] = {'s', 'y', 's', 't', ':', 'u', 'p', 'd', 'a', 't', 'e', '\n'};
        // Receiving syst:update on connection 0 takes the chosen meter off the bus for switchMs.
        chosen.Receive(0, kSwitch, sizeof kSwitch);  // off the bus from now

        EXPECT_EQ(OpenUsbtmc(), c.opened);
        // Meter B comes first and is in update mode, yet it must get no traffic at all.
        EXPECT_TRUE(twoMeters->Meters()[0]->Traffic().empty());
        if (c.opened) {
            EXPECT_EQ(g_resourceName, "USB0::0x5453::0x4D31::TS000001::INSTR");
            CloseUsbtmc();
        } else {
            EXPECT_EQ(g_logText,
                      "Can not find USBTMC device!\nmeter TS000001 did not come back\n"
                      "pass any key to exit\n");
        }
        EXPECT_EQ(g_chosenSerial, "TS000001");
    }
    EXPECT_TRUE(meterB.Traffic().empty());
    // These are the first bus's meters. B was never spoken to, and A only by the first connect,
    // because every case builds a new bus.
    EXPECT_EQ(meterA.Connections(), 1);
}

TEST_F(Session, AReplyThatNeverComesStillOpens) {
    MeterSettings settings;
    settings.faults = {{FaultKind::kIdnSilent}};
    UseMeter(settings);
    g_meterVersion[0] = "old";
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_lastReply, "");
    // The silent meter still counts as opened: the empty reply empties g_lastReply and splits into
    // empty versions, overwriting the old values.
    EXPECT_EQ(g_meterVersion[0], "");
    EXPECT_EQ(clock.NowMs(), 1000u + 100u + 10000u);  // waits, then the whole I/O time-out
}

TEST_F(Session, NoMeterTellsTheUserAndKeepsWhatWasKnown) {
    g_usbVid = "0xAAAA";
    g_lastReply = "earlier";
    g_meterVersion[2] = "01.00";
    MeterSettings settings;
    settings.faults = {{FaultKind::kNoInstrument}};
    UseMeter(settings);

    // With no instrument, Open shows one message box, waits for one key without echo, and leaves
    // the earlier vid, reply and versions untouched.
    EXPECT_FALSE(OpenUsbtmc());
    EXPECT_EQ(g_logText, "Can not find USBTMC device!\npass any key to exit\n");
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0], (BoxCall{"Can not find USBTMC device!\n", "VuzErorad", 0x30}));
    EXPECT_EQ(console.silentKeyWaits, 1);
    EXPECT_EQ(console.echoedKeyWaits, 0);
    EXPECT_EQ(g_usbVid, "0xAAAA");
    EXPECT_EQ(g_lastReply, "earlier");
    EXPECT_EQ(g_meterVersion[2], "01.00");
}

TEST_F(Session, EveryConnectionStartsWithL0AndAFreshLog) {
    ASSERT_TRUE(OpenUsbtmc());
    // The reconnect starts a new log, so lines added while connected are gone and the log opens
    // with the device line again.
    g_logText += "older lines\n";
    CloseUsbtmc();
    ASSERT_TRUE(OpenUsbtmc());
    EXPECT_EQ(g_logText.Find("devbice : "), 0);
    EXPECT_EQ(g_logText.Find("older lines"), -1);

    // A change of connection number in the traffic marks a new connection, whose first message
    // must be L0.
    int lastConnection = 0;
    for (const VirtualMeter::Received& message : Meter().Traffic()) {
        if (message.connection != lastConnection) {
            EXPECT_EQ(message.bytes, "L0");
        }
        lastConnection = message.connection;
    }
    EXPECT_EQ(Meter().Connections(), 2);
}

TEST_F(Session, CloseTwiceIsHarmless) {
    ASSERT_TRUE(OpenUsbtmc());
    CloseUsbtmc();
    CloseUsbtmc();
    // Each close prints its line even when nothing is open.
    EXPECT_EQ(console.output, "close usbtmc\nclose usbtmc\n");
    EXPECT_EQ(g_viStatus, VI_ERROR_INV_OBJECT);  // the second unlock found nothing to unlock
}

TEST_F(Session, EnterUpdateModeSwitchesANormalMeterAndReconnects) {
    ASSERT_TRUE(OpenUsbtmc());
    // The switch adds a second *idn? from EnterUpdateMode, then syst:update, then a full reconnect
    // with its own L0 and *idn?. The sleeps are Open's 1000 and 100, 3000 after the switch, and
    // the reconnect's 1000 and 100, and the close before the reconnect prints its line.
    EXPECT_EQ(EnterUpdateMode(), kSwitched);
    EXPECT_EQ(Messages(), (std::vector<std::string>{"L0", "*idn?\n", "*idn?\n", "syst:update\n",
                                                    "L0", "*idn?\n"}));
    EXPECT_TRUE(Meter().InUpdateMode());
    EXPECT_EQ(g_logText.Find("devbice : "), 0);  // the reconnect replaced the log
    EXPECT_EQ(g_logText.Find("<-- syst:update\n"), -1);
    EXPECT_EQ(windows.sleeps, (std::vector<DWORD>{1000, 100, 3000, 1000, 100}));
    EXPECT_EQ(console.output, "close usbtmc\n");

    EXPECT_EQ(EnterUpdateMode(), kInUpdateMode);  // the second question finds the boot loader
    EXPECT_EQ(Messages().back(), "*idn?\n");
}

TEST_F(Session, EnterUpdateModeCodes) {
    struct Case {
        const char* name;
        MeterSettings settings;
        unsigned char code;
        std::vector<std::string> traffic;
        const char* logTail;
    };
    // None of these meters is switched: only the open's messages and one more *idn? reach them,
    // and the code comes from that reply. No reply gives kIdentifyFailed, an update-mode reply
    // gives kInUpdateMode, and so does a reply that starts with WDL.
    MeterSettings silent, inUpdate, wdl;
    silent.faults = {{FaultKind::kIdnSilent}};
    inUpdate.startInUpdateMode = true;
    wdl.normalReply = "WDL,TDM-3065,TS000001,01.20-05-01\n";  // "WDL" at index 0 counts here
    Case cases[] = {
        {"no reply",
         silent,
         kIdentifyFailed,
         {"L0", "*idn?\n", "*idn?\n"},
         "<-- *idn?\nask *idn? fail!\n"},
        {"update mode",
         inUpdate,
         kInUpdateMode,
         {"L0", "*idn?\n", "*idn?\n"},
         "<-- *idn?\n--> Tessal,TDM-3065 update,TS000001,01.20-05-01\n"},
        {"WDL",
         wdl,
         kInUpdateMode,
         {"L0", "*idn?\n", "*idn?\n"},
         "--> WDL,TDM-3065,TS000001,01.20-05-01\n"},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.name);
        UseMeter(c.settings);
        ASSERT_TRUE(OpenUsbtmc());
        EXPECT_EQ(EnterUpdateMode(), c.code);
        EXPECT_EQ(Messages(), c.traffic);
        std::string log(g_logText.GetString());
        // Only the end of the log is compared, since its start holds the connect lines.
        EXPECT_EQ(log.substr(log.size() - std::string(c.logTail).size()), c.logTail);
        CloseUsbtmc();
    }
}

TEST_F(Session, AMeterThatDoesNotComeBackFailsTheReconnectButStillSwitched) {
    MeterSettings settings;
    settings.faults = {{FaultKind::kNoReturn}};
    UseMeter(settings);
    ASSERT_TRUE(OpenUsbtmc());
    // syst:update was sent, so the code is kSwitched although the reconnect finds nothing and
    // shows the no-device box and key wait. With no session left, the next call cannot identify
    // the meter.
    EXPECT_EQ(EnterUpdateMode(), kSwitched);
    EXPECT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(console.silentKeyWaits, 1);
    EXPECT_EQ(EnterUpdateMode(), kIdentifyFailed);  // nothing left to ask
}

// Another program holds the meter (on USB: it has claimed the interface): the connect is
// refused at the open, says why, and waits for nothing more.
TEST_F(Session, ASecondProgramNeverTalksToAMeterTheFirstHolds) {
    constexpr int kOtherProgram = -1;
    ASSERT_TRUE(Meter().Claim(kOtherProgram));

    g_usbVid = "kept";
    const uint64_t before = clock.NowMs();
    EXPECT_FALSE(OpenUsbtmc());
    EXPECT_TRUE(Meter().Traffic().empty());  // not one byte reached the meter
    ASSERT_EQ(windows.boxes.size(), 1u);
    EXPECT_EQ(windows.boxes[0].text,
              "Can not find USBTMC device!\n"
              "USB0::0x5453::0x4D31::TS000001::INSTR is in use by another program. Close that "
              "program, then try again.\n");
    EXPECT_EQ(windows.boxes[0].caption, "VuzErorad");
    EXPECT_EQ(console.silentKeyWaits, 1);
    EXPECT_EQ(g_usbVid, "kept");
    EXPECT_EQ(clock.NowMs() - before, 1000u);  // the connect wait only, no lock time-out

    Meter().Release(kOtherProgram);
    EXPECT_TRUE(OpenUsbtmc());  // free again once the other program has let go
    // Only one L0 and one *idn? appear, so the refused connect sent nothing.
    EXPECT_EQ(Messages(), (std::vector<std::string>{"L0", "*idn?\n"}));
}

}  // namespace
