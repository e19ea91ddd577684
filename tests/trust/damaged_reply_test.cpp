// Damaged meter replies, listed and tried: what the link, the facade and the session make of
// identify replies and status words no well-behaved meter sends, and what the whole tool ends
// with when its meter answers that way.
#include <gtest/gtest.h>

#include <array>
#include <cstring>
#include <optional>
#include <string>
#include <vector>

#include "core/device_facade.h"
#include "link/flash_protocol.h"
#include "link/identity.h"
#include "link/instrument_session.h"
#include "session/meter_report.h"
#include "sim/scripted_meter.h"
#include "state/updater_state.h"
#include "tests/trust/tool_bench.h"

namespace {

using namespace std::string_literals;

constexpr const char* kIds = "vid=0x5453 pid=0x4D31";
constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

// An identify reply of exactly `length` bytes: the model field is stretched, the version
// stays last.
std::string ReplyOf(size_t length, const std::string& model = "TDM-3065") {
    const std::string head = "Tessal," + model;
    const std::string tail = ",TS000001,01.20-05-01\n";
    return head + std::string(length - head.size() - tail.size(), 'X') + tail;
}

std::string Word(uint32_t value) {
    std::string bytes(4, '\0');
    for (size_t i = 0; i < 4; ++i) bytes[i] = static_cast<char>(value >> (8 * i));
    return bytes;
}

std::string Text(const CString& text) {
    return std::string(text.View());
}

class DamagedReply : public ToolBench {
  protected:
    ScriptedMeter& Script(std::vector<ScriptedMeter::Reply> replies) {
        auto meter = std::make_shared<ScriptedMeter>(std::move(replies));
        visa::UseBackend(meter);
        return *meter;
    }
};

// What the tool reads out of one identify reply: the facade's report, the versions the link
// splits from it, the start-up's update-mode test, the session's version and ids, and what
// the next "*idn?" of op 0 makes of the meter. The same reply answers every query.
TEST_F(DamagedReply, IdentifyRepliesAsTheLinkFacadeAndSessionReadThem) {
    const std::string r100 = ReplyOf(100), r101 = ReplyOf(101);
    const std::string r101update = ReplyOf(101, "TDM-3065 update");
    const std::string withNul = "Tessal\0TDM-3065,TS000001,01.20-05-01\n"s;
    struct Case {
        const char* name;
        std::string reply;
        std::string report;                   // DeviceFacade(kConnectMeter)
        std::array<std::string, 4> versions;  // g_meterVersion after it
        bool updateModeAtStartUp;             // AnswersFromUpdateMode(report)
        std::string meterVersion;             // as the session takes it from the report
        bool refused;                         // against the package 01.20 / 05
        unsigned char code;                   // EnterUpdateMode() on that connection
        bool switchSent;                      // it sent "syst:update"
    };
    const std::array<std::string, 4> normal = {"05", "01", "01.20", "01.20"};
    const std::vector<Case> cases = {
        // No version at all: none is read out of the ids behind the empty reply either (their
        // "54" of 0x5453 would stand where the second controller's version does).
        {"empty", "", kIds, {"", "", "", ""}, false, "", false, kSwitched, true},
        {"100 bytes", r100, r100 + kIds, normal, false, "01.20-05-01", false, kSwitched, true},
        // The read takes 100 bytes and the rest of the reply is dropped: the next "*idn?"
        // reads its own answer, cut at 100 bytes again, a failed read.
        {"101 bytes", r101, r101.substr(0, 100) + kIds, normal, false, "01.20-05-01", false,
         kIdentifyFailed, false},
        // Above all, a meter in its update mode is never sent "syst:update" on a stale tail.
        {"101 bytes in update mode",
         r101update,
         r101update.substr(0, 100) + kIds,
         {"", "", "", ""},
         true,
         "01.20-05-01",
         false,
         kIdentifyFailed,
         false},
        {"NUL byte", withNul, withNul + kIds, normal, false, "01.20-05-01", false, kSwitched, true},
        {"only NUL bytes",
         "\0\0\0\0"s,
         "\0\0\0\0"s + kIds,
         {"", "", "\0\0\0\0"s, "\0\0\0\0"s},
         false,
         "\0\0\0\0"s,
         false,
         kSwitched,
         true},
        {"no comma",
         "Tessal TDM-3065 TS000001 01.20-05-01\n",
         "Tessal TDM-3065 TS000001 01.20-05-01\n"s + kIds,
         {" T", "M-", "Tessa", "Tessa"},
         false,
         "Tessal TDM-",
         false,
         kSwitched,
         true},
        // A marker at index 0 passes neither start-up's test nor the link's "above 0", but
        // op 0 counts it: a meter in normal mode is taken to be in its update mode.
        {"update at index 0", "update,TDM-3065,TS000001,01.20-05-01\n",
         "update,TDM-3065,TS000001,01.20-05-01\n"s + kIds, normal, false, "01.20-05-01", false,
         kInUpdateMode, false},
        {"WDL at index 0", "WDL,TDM-3065,TS000001,01.20-05-01\n",
         "WDL,TDM-3065,TS000001,01.20-05-01\n"s + kIds, normal, false, "01.20-05-01", false,
         kInUpdateMode, false},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUpdaterState();
        ScriptedMeter& meter = Script({c.reply, c.reply, c.reply});

        const std::string report = Text(DeviceFacade(kConnectMeter));
        EXPECT_EQ(report, c.report);
        for (int mode = 0; mode < 4; ++mode)
            EXPECT_EQ(Text(g_meterVersion[mode]), c.versions[mode]);
        EXPECT_EQ(AnswersFromUpdateMode(CString(report)), c.updateModeAtStartUp);
        EXPECT_EQ(Text(MeterVersionOf(CString(report))), c.meterVersion);
        EXPECT_EQ(Text(MeterIdOf(CString(report), "vid=")), "0x5453");
        EXPECT_EQ(Text(MeterIdOf(CString(report), "pid=")), "0x4D31");
        EXPECT_EQ(MeterIsNewer(MeterVersionOf(CString(report)), "01.20", "05"), c.refused);

        EXPECT_EQ(EnterUpdateMode(), c.code);
        const std::vector<std::string>& sent = meter.Received();
        EXPECT_EQ(std::find(sent.begin(), sent.end(), "syst:update\n") != sent.end(), c.switchSent);
    }
}

// Status words as the flash protocol takes them: exactly 4 bytes are a word, whatever its bits;
// anything else, or nothing, fails the erase or the block.
TEST_F(DamagedReply, StatusWordsAsEraseAndProgrammingTakeThem) {
    const std::string hundred(100, 'A'), hundredAndOne(101, 'A');
    struct Case {
        const char* name;
        ScriptedMeter::Reply answer;
        bool erased;                // EraseFlash(0)
        std::string eraseLog;       // what it logged after the command line
        bool programmed;            // ProgramFlash(0, one block)
        std::string programOutput;  // console
    };
    const std::vector<Case> cases = {
        {"none", std::nullopt, false, "--> erase cmd fail!\n", false,
         "--> NOT VI_SUCCESS!\n--> program cmd fail!\n"},
        {"empty", "", false, "--> \n", false, "--> \n--> program cmd fail!\n"},
        {"3 bytes", "err", false, "--> err\n", false, "--> err\n--> program cmd fail!\n"},
        {"word with the bits", Word(0x3), true, "", true, "\r0x2000\n"},
        {"word without the bits", Word(0x100), true, "", false,
         "--> 0x0100\n0x2000\nprogram datas err!!\n"},
        {"4 NUL bytes", Word(0), true, "", false, "--> 0x00\n0x2000\nprogram datas err!!\n"},
        // On the console the meter's bytes are escaped: it can't steer the terminal.
        {"5 bytes", Word(0x3) + "\n", false, "--> " + Word(0x3) + "\n\n", false,
         "--> \\x03\n--> program cmd fail!\n"},
        {"terminal controls", "\x1b[2J\x7f\r\n", false, "--> \x1b[2J\x7f\r\n\n", false,
         "--> \\x1B[2J\\x7F\\r\\n\n--> program cmd fail!\n"},
        {"100 bytes", hundred, false, "--> " + hundred + "\n", false,
         "--> " + hundred + "\n--> program cmd fail!\n"},
        {"101 bytes", hundredAndOne, false, "--> erase cmd fail!\n", false,
         "--> NOT VI_SUCCESS!\n--> program cmd fail!\n"},
    };
    ImageRecipe recipe;
    recipe.targetMode = 0;
    recipe.firmware = Bytes(200, 0x42);
    const Bytes image = BuildImage(recipe);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        ResetUpdaterState();
        const std::string identity = "Tessal,TDM-3065 update,TS000001,01.20-05-01\n";
        ScriptedMeter& meter = Script({identity, c.answer, identity, c.answer});
        ASSERT_TRUE(OpenUsbtmc());
        const int logStart = g_logText.GetLength();
        EXPECT_EQ(EraseFlash(0), c.erased);
        if (c.erased) {
            EXPECT_EQ(std::string(c.answer->data(), 4), Word(g_statusWord));
        }
        EXPECT_EQ(Text(g_logText.Mid(logStart)), "<-- Erase Flash......\n" + c.eraseLog);

        // A new connection for the block: nothing the erase left unread reaches it.
        CloseUsbtmc();
        ASSERT_TRUE(OpenUsbtmc());
        std::memcpy(g_imageBuf, image.data(), image.size());
        console.output.clear();
        EXPECT_EQ(ProgramFlash(0, static_cast<int32_t>(image.size())), c.programmed);
        EXPECT_EQ(console.output, c.programOutput);
        // "L0", "*idn?", the erase; "L0", "*idn?", the one block
        EXPECT_EQ(meter.Received().size(), 6u);
    }
}

// The whole tool against a meter that answers "*idn?" that way; the rest of it is sound.
TEST_F(DamagedReply, WholeRunsEndAsTheReplyAllows) {
    const std::string d = std::string("\n") + kResource;
    const std::string success = "\n\n"s + kSuccessTail;
    const std::string image1Failed =
        "\n\nThe first file load fail.\nThe update is fail.\nPlease update again.\n";
    struct Case {
        const char* name;
        std::string normalReply, updateReply;  // empty: the meter's own
        bool startInUpdateMode;
        std::string status;
    };
    const std::string r100 = ReplyOf(100), r101 = ReplyOf(101);
    const std::vector<Case> cases = {
        {"100 bytes", r100, "", false, r100 + d + success},
        // op 0 reads 100 of 101 bytes, a failed read; the byte past them never answers a
        // later query in its place.
        {"101 bytes", r101, "", false,
         r101.substr(0, 100) + d + "\nupdate fail.\nPlease restart the procedure."},
        // op 0 reads 100 of 101 bytes, a failed read: a meter whose boot loader says that
        // much can't be updated.
        {"101 bytes from the update mode", "", ReplyOf(101, "TDM-3065 update"), true,
         ReplyOf(101, "TDM-3065 update").substr(0, 100) + d +
             "\nupdate fail.\nPlease restart the procedure."},
        // The NUL byte shows as a blank: the outcome behind it stays readable.
        {"NUL byte", "Tessal\0TDM-3065,TS000001,01.20-05-01\n"s, "", false,
         "Tessal TDM-3065,TS000001,01.20-05-01\n" + d + success},
        {"only NUL bytes", "\0\0\0\0"s, "", false, "    " + d + success},
        {"no comma", "Tessal TDM-3065 TS000001 01.20-05-01\n", "", false,
         "Tessal TDM-3065 TS000001 01.20-05-01\n" + d + success},
        // Taken for a meter in its update mode, the meter in normal mode never erases.
        {"update at index 0", "update,TDM-3065,TS000001,01.20-05-01\n", "", false,
         "update,TDM-3065,TS000001,01.20-05-01\n" + d + image1Failed},
        {"WDL at index 0", "WDL,TDM-3065,TS000001,01.20-05-01\n", "", false,
         "WDL,TDM-3065,TS000001,01.20-05-01\n" + d + image1Failed},
        {"update at index 0 from the update mode", "", "update,TDM-3065,TS000001,01.20-05-01\n",
         true, "update,TDM-3065,TS000001,01.20-05-01\n" + d + success},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.name);
        MeterSettings settings;
        settings.normalReply = c.normalReply;
        settings.updateReply = c.updateReply;
        settings.startInUpdateMode = c.startInUpdateMode;
        auto meter = std::make_shared<VirtualMeter>(settings);
        RunResult run = RunTool(meter, RunScript(StandardPackage()));
        EXPECT_EQ(run.status, c.status);
        EXPECT_TRUE(run.dialogBoxes.empty());
        EXPECT_EQ(FullyProgrammed(*meter), c.status.ends_with(kSuccessTail));
    }
}

}  // namespace
