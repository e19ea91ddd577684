/*
 * Tests the VISA layer against the simulated meter that MeterFixture provides. It covers
 * resource-expression matching, how USB instruments are found and named, reads that end at a
 * message's end or a full buffer, and timeouts measured on the fixture's clock. It also covers
 * handles that are refused once closed or unknown, session numbers that are never reused, lock
 * ownership, and configuration errors reported through ExplainStatus. Most tests open an
 * instrument through OpenMeter, which stores the default resource manager in rm. Closing rm also
 * invalidates every instrument opened through it, as one test checks.
 */
#include "platform/visa/visa.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "platform/visa/backend.h"
#include "platform/visa/rsrc_pattern.h"
#include "tests/support/meter_fixture.h"

namespace {

// Fixture adding the resource manager handle and two helpers to MeterFixture, so each test starts
// from an instrument session on the simulated meter.
class Visa : public MeterFixture {
  protected:
    // Uses EXPECT rather than ASSERT because gtest's ASSERT macros only work in functions
    // returning void. A failed step therefore lets the test go on, possibly with a zero session.
    ViSession OpenMeter() {
        EXPECT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ViChar name[VI_FIND_BUFLEN] = {};
        ViFindList list = 0;
        ViUInt32 count = 0;
        // Only the first match is written into name. The find list and count are not used further
        // here.
        EXPECT_EQ(viFindRsrc(rm, "USB0?*INSTR", &list, &count, name), VI_SUCCESS);
        ViSession instr = 0;
        EXPECT_EQ(viOpen(rm, name, 0, 0, &instr), VI_SUCCESS);
        return instr;
    }
    // Returns void so it can use ASSERT_EQ, but a failed assertion only leaves Send, not the
    // calling test.
    void Send(ViSession instr, const std::string& text) {
        ViUInt32 written = 0;
        ASSERT_EQ(viWrite(instr, reinterpret_cast<ViBuf>(text.data()),
                          static_cast<ViUInt32>(text.size()), &written),
                  VI_SUCCESS);
    }
    // Resource manager session, set by OpenMeter or by tests that open the default manager
    // themselves.
    ViSession rm = 0;
};

// Each row pairs an expression with a resource name. The rows show that matching ignores case,
// that ?* also matches zero characters ("USB0INSTR"), that [^0] excludes a digit, that + repeats a
// set ("USB01") and that "?*" matches the empty name.
TEST(ResourceExpression, MatchesTheVisaSubset) {
    struct Case {
        const char* expression;
        const char* name;
        bool match;
    } cases[] = {
        {"USB0?*INSTR", "USB0::0x5453::0x4D31::TS000001::INSTR", true},
        {"USB0?*INSTR", "usb0::0x5453::0x4D31::TS000001::instr", true},
        {"USB0?*INSTR", "USB1::0x5453::0x4D31::TS000001::INSTR", false},
        {"USB0?*INSTR", "USB0::0x5453::0x4D31::TS000001::RAW", false},
        {"USB0?*INSTR", "USB0INSTR", true},
        {"GPIB?*INSTR", "USB0::1::2::3::INSTR", false},
        {"USB[0-1]?*", "USB0::x", true},
        {"USB[2-3]?*", "USB0::x", false},
        {"USB[^0]?*", "USB0::x", false},
        {"USB[01]+::?*", "USB01::x", true},
        {"?*", "", true},
    };
    // The row's expression and name are streamed so a failing row can be told apart.
    for (const Case& c : cases)
        EXPECT_EQ(MatchResourceExpression(c.expression, c.name), c.match)
            << c.expression << " ~ " << c.name;
}

// VID 0xab1 and PID 0x4d come out as four upper-case hex digits, 0x0AB1 and 0x004D, between USB0
// and the serial.
TEST_F(Visa, FindNamesTheUsbInstrumentTheVisaWay) {
    MeterSettings settings;
    settings.vid = 0xab1;
    settings.pid = 0x4d;
    settings.serial = "SN42";
    UseMeter(settings);
    ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
    ViChar name[VI_FIND_BUFLEN] = {};
    ViFindList list = 0;
    ViUInt32 count = 0;
    ASSERT_EQ(viFindRsrc(rm, "USB0?*INSTR", &list, &count, name), VI_SUCCESS);
    EXPECT_EQ(count, 1u);
    EXPECT_STREQ(name, "USB0::0x0AB1::0x004D::SN42::INSTR");
    // A pattern nothing matches gives VI_ERROR_RSRC_NFOUND and also resets count to 0.
    EXPECT_EQ(viFindRsrc(rm, "GPIB?*INSTR", &list, &count, name), VI_ERROR_RSRC_NFOUND);
    EXPECT_EQ(count, 0u);
}

TEST_F(Visa, ReadReturnsWhenTheMessageIsCompleteOrTheBufferFull) {
    ViSession instr = OpenMeter();
    Send(instr, "*idn?\n");
    const std::string reply =
        Meter().Settings().NormalReply();  // "Tessal,TDM-3065,TS000001,01.20-05-01\n"
    ViByte buffer[100] = {};
    ViUInt32 got = 0;

    // Asking for 10 bytes of a longer reply gives VI_SUCCESS_MAX_CNT and exactly those 10 bytes.
    // The remainder stays queued for the next read.
    EXPECT_EQ(viRead(instr, buffer, 10, &got), VI_SUCCESS_MAX_CNT);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), reply.substr(0, 10));
    EXPECT_EQ(viRead(instr, buffer, 100, &got), VI_SUCCESS);  // the rest, fewer bytes than asked
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buffer), got), reply.substr(10));
    // Neither read waited, since the reply was already there, so the simulated clock has not
    // moved.
    EXPECT_EQ(clock.NowMs(), 0u);

    ASSERT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, 750), VI_SUCCESS);
    // With nothing queued the read waits out the full 750 ms timeout on the simulated clock and
    // delivers no bytes.
    EXPECT_EQ(viRead(instr, buffer, 100, &got), VI_ERROR_TMO);  // nothing was asked
    EXPECT_EQ(got, 0u);
    EXPECT_EQ(clock.NowMs(), 750u);
}

TEST_F(Visa, ClosedAndUnknownHandlesAreRefusedHarmlessly) {
    ViSession instr = OpenMeter();
    ASSERT_EQ(viClose(instr), VI_SUCCESS);
    ViByte buffer[8];
    ViUInt32 got = 0;
    // A second close of the same handle is refused like any unknown object.
    EXPECT_EQ(viClose(instr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viWrite(instr, buffer, 1, &got), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viRead(instr, buffer, 8, &got), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viLock(instr, VI_EXCLUSIVE_LOCK, 0, nullptr, nullptr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viUnlock(instr), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viSetAttribute(instr, VI_ATTR_TMO_VALUE, 1), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(0), VI_ERROR_INV_OBJECT);

    // A new session never takes an old number, so a stale handle can't reach it.
    ViSession again = OpenMeter();
    EXPECT_NE(again, instr);
    EXPECT_EQ(viClose(rm), VI_SUCCESS);  // closes the instrument opened through it too
    // again was closed along with rm, so writing to it is refused.
    EXPECT_EQ(viWrite(again, buffer, 1, &got), VI_ERROR_INV_OBJECT);
}

// A program that looks at the bus for as long as it runs (a watch) keeps no place for the
// sessions it closed, and a stale handle still reaches nothing.
TEST_F(Visa, SessionsClosedLeaveNothingBehind) {
    // The first instrument is left open on purpose; closing rm is what must invalidate it.
    ViSession first = OpenMeter();
    ASSERT_EQ(viClose(rm), VI_SUCCESS);
    ViSession manager = VI_NULL, last = first;
    for (int look = 0; look < 1000; ++look) {
        ASSERT_EQ(viOpenDefaultRM(&manager), VI_SUCCESS);
        ViFindList list = VI_NULL;
        ViUInt32 count = 0;
        ViChar name[VI_FIND_BUFLEN] = {};
        ASSERT_EQ(viFindRsrc(manager, "USB0?*INSTR", &list, &count, name), VI_SUCCESS);
        ASSERT_EQ(viClose(manager), VI_SUCCESS);
        // Session numbers only grow across the 1000 open/find/close rounds.
        ASSERT_GT(manager, last);  // never a number used before
        last = manager;
    }
    // After every session is closed, no per-session bookkeeping remains, however many were opened.
    EXPECT_EQ(visa::SessionPlacesKept(), 0u);
    ViUInt32 got = 0;
    ViByte buffer[1];
    EXPECT_EQ(viRead(first, buffer, 1, &got), VI_ERROR_INV_OBJECT);
    EXPECT_EQ(viClose(manager), VI_ERROR_INV_OBJECT);
}

TEST_F(Visa, TheLockIsTheSessionsUntilItLetsGo) {
    ViSession instr = OpenMeter();
    // Unlocking a session that holds no lock is an error, not a no-op.
    EXPECT_EQ(viUnlock(instr), VI_ERROR_SESN_NLOCKED);
    ASSERT_EQ(viLock(instr, VI_EXCLUSIVE_LOCK, 5000, nullptr, nullptr), VI_SUCCESS);
    ViUInt32 written = 0;
    // The lock holder can still write while holding the lock.
    EXPECT_EQ(viWrite(instr, reinterpret_cast<ViBuf>("L0"), 2, &written), VI_SUCCESS);
    EXPECT_EQ(viUnlock(instr), VI_SUCCESS);
    // The lock was released by the first unlock, so a second one fails as before.
    EXPECT_EQ(viUnlock(instr), VI_ERROR_SESN_NLOCKED);
}

TEST_F(Visa, BadConfigurationGivesAClearMessage) {
    const std::string fifo = testing::TempDir() + "/scenario-fifo";
    unlink(fifo.c_str());
    // The old FIFO is unlinked first because mkfifo fails on an existing path.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string huge = testing::TempDir() + "/huge-scenario.txt";
    // Writes (1 << 20) + 1 = 1048577 bytes, one over the 1048576-byte limit named in the expected
    // message.
    std::ofstream(huge) << std::string((1 << 20) + 1, '#');
    struct Case {
        std::string config;
        std::string scenario;
        std::string message;
    } cases[] = {
        {"bogus", "", "TESSAL_VISA: unknown backend \"bogus\" (known: sim)"},
        {"sim:/nonexistent/scenario", "",
         "virtual meter: cannot read scenario file \"/nonexistent/scenario\""},
        {"sim:", "fault = idn-slow\n", "line 1: unknown fault \"idn-slow\""},
        // Only a regular file of sane size is read: a folder is no scenario, /dev/zero would
        // never end and a FIFO without a writer would hold the tool before its window shows.
        {"sim:/tmp", "", "cannot read scenario file \"/tmp\": not a regular file"},
        {"sim:/dev/zero", "", "cannot read scenario file \"/dev/zero\": not a regular file"},
        {"sim:" + fifo, "", "cannot read scenario file \"" + fifo + "\": not a regular file"},
        {"sim:" + huge, "",
         "cannot read scenario file \"" + huge + "\": larger than 1048576 bytes"},
    };
    RegisterSimBackend();
    for (const Case& c : cases) {
        // Rows with scenario text write it to a file and append that file's path after the "sim:"
        // prefix.
        std::string config = c.config;
        if (!c.scenario.empty()) {
            std::string path = testing::TempDir() + "/bad-scenario.txt";
            std::ofstream(path) << c.scenario;
            config += path;
        }
        setenv(visa::kConfigVariable, config.c_str(), 1);
        // Clears the backend the fixture set, so the open below has to follow the configuration
        // variable.
        visa::UseBackend(nullptr);
        // Preset to 123 so the test proves a failed open writes VI_NULL.
        ViSession session = 123;
        EXPECT_NE(viOpenDefaultRM(&session), VI_SUCCESS);
        EXPECT_EQ(session, VI_NULL);
        // The message is checked as a substring of the explanation for VI_ERROR_SYSTEM_ERROR.
        EXPECT_NE(visa::ExplainStatus(VI_ERROR_SYSTEM_ERROR).find(c.message), std::string::npos)
            << visa::ExplainStatus(VI_ERROR_SYSTEM_ERROR);
    }
    unsetenv(visa::kConfigVariable);
    unlink(fifo.c_str());
    unlink(huge.c_str());
}

}  // namespace
