// Recordings of the exchanges at the VISA layer: the text format and what it refuses, the
// recorder in front of a virtual meter, and the replay that serves a recording as the meter
// and names the first exchange a run does differently.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <fstream>
#include <sstream>

#include "platform/sha256.h"
#include "platform/visa/backend.h"
#include "platform/visa/recording_backend.h"
#include "platform/visa/recording_format.h"
#include "platform/visa/replay_backend.h"
#include "tests/support/meter_fixture.h"

namespace {

// The resource name the virtual meter lists; the bus notes and the round-trip case build their
// expected text from it.
constexpr const char* kResource = "USB0::0x5453::0x4D31::TS000001::INSTR";

// Reads the whole file in binary mode, so CR, LF and NUL bytes compare exactly as the recorder
// wrote them.
std::string ReadText(const std::string& path) {
    std::ifstream file(path, std::ios::binary);
    std::stringstream text;
    text << file.rdbuf();
    return text.str();
}

std::string Body(const std::string& recording) {
    // The exchanges and notes, without the head a recorder writes in front of them.
    std::string head = RecordingHead(false, false);
    // rfind from position 0 can only match at the very start, so this is a prefix test; a
    // recording whose head differs comes back whole, and the comparison then shows that head too.
    return recording.rfind(head, 0) == 0 ? recording.substr(head.size()) : recording;
}

// Lowercase hex SHA-256 of the bytes, the form a hashed block takes after "sha256:" in a
// recording.
std::string Digest(const std::string& bytes) {
    Sha256 hash;
    hash.Update(bytes.data(), bytes.size());
    return hash.HexDigest();
}

// A short session on the VISA layer, as the tool's connect and one block make it.
class RecordedVisa : public MeterFixture {
  public:
    // Makes the first four exchanges of a recording: list, open as c1, timeout, lock. Opening the
    // resource manager shows as no exchange of its own.
    void Connect() {
        ASSERT_EQ(viOpenDefaultRM(&rm), VI_SUCCESS);
        ViChar name[VI_FIND_BUFLEN] = {};
        ViFindList list = 0;
        ViUInt32 count = 0;
        ASSERT_EQ(viFindRsrc(rm, "USB0?*INSTR", &list, &count, name), VI_SUCCESS);
        ASSERT_EQ(viOpen(rm, name, 0, 0, &instr), VI_SUCCESS);
        // Not asserted, but recorded as "c1 timeout 10000"; it is this value that a read with no
        // answer waits out.
        viSetAttribute(instr, VI_ATTR_TMO_VALUE, 10000);
        ASSERT_EQ(viLock(instr, VI_EXCLUSIVE_LOCK, 5000, nullptr, nullptr), VI_SUCCESS);
    }
    // The bytes go out with their full size, so embedded NULs are sent; the written count is
    // dropped, and the recording carries it after "ok".
    ViStatus Send(const std::string& bytes) {
        ViUInt32 written = 0;
        return viWrite(instr, reinterpret_cast<ViBuf>(bytes.data()),
                       static_cast<ViUInt32>(bytes.size()), &written);
    }
    // The count asked for is part of the exchange ("read 100"), and a replay compares it. The
    // reply is cut to the bytes actually received.
    ViStatus Receive(std::string* reply, ViUInt32 count = 100) {
        std::string buffer(count, '\0');
        ViUInt32 received = 0;
        ViStatus status = viRead(instr, reinterpret_cast<ViPBuf>(buffer.data()), count, &received);
        *reply = buffer.substr(0, received);
        return status;
    }
    // Identifies, then sends the first block of an erase-less target: a binary write.
    void IdentifyAndSendBinary() {
        // Runs on the fixture's clock, so it shows in the recording as the +100 on the next
        // exchange: each time is the ms since the one before.
        clock.SleepMs(100);
        Send("L0");
        Send("*idn?\n");
        std::string reply;
        Receive(&reply);
        // The explicit length of 7 keeps the NUL bytes that a plain literal would cut off.
        Send(std::string("\xAB\x00\x20\x00\x00\x01\x02", 7));
        // The virtual meter gives no reply to this block, so the read waits out the 10000 ms
        // timeout and is recorded as "tmo".
        Receive(&reply);
        viUnlock(instr);
        // Closing the resource manager is recorded as a close of c1, the session it held.
        viClose(rm);
    }
    // Puts a recorder in front of a simulated virtual meter with default settings.
    // RecordingChoices{true, true} keeps blocks whole and hides serial numbers, as a later test
    // shows; the default {} does neither.
    void Record(RecordingChoices choices = {}) {
        visa::UseBackend(std::make_shared<RecordingBackend>(
            std::make_shared<SimBackend>(std::make_shared<VirtualMeter>(MeterSettings{})), file,
            choices));
    }
    std::string Recorded() {
        // Taking the recorder out of use comes first: only then does the file hold the end line
        // that the tests expect.
        visa::UseBackend(nullptr);
        return ReadText(file);
    }

    TempDir files;
    // Each test gets its own temporary folder. The failure cases point the file elsewhere before
    // Record.
    std::string file = files.PathOf("run.rec");
    ViSession rm = 0;
    ViSession instr = 0;
};

TEST_F(RecordedVisa, RecorderWritesEveryExchangeWithItsTimeAndBlocksAsTheirHash) {
    Record();
    Connect();
    IdentifyAndSendBinary();
    const std::string recording = Recorded();
    EXPECT_EQ(recording.substr(0, recording.find('\n') + 1), "tessal-recording 1\n");
    // Worked times: +100 from the sleep, +10000 from the timeout on the unanswered read. Write
    // results are byte counts: 2, 6, 7. The block shows only as its length and hash.
    EXPECT_EQ(Body(recording),
              "1 +0 list -> \"USB0::0x5453::0x4D31::TS000001::INSTR\"\n"
              "2 +0 open \"USB0::0x5453::0x4D31::TS000001::INSTR\" -> ok c1\n"
              "3 +0 c1 timeout 10000\n"
              "4 +0 c1 lock 5000\n"
              "5 +100 c1 write \"L0\" -> ok 2\n"
              "6 +0 c1 write \"*idn?\\n\" -> ok 6\n"
              "7 +0 c1 read 100 -> ok \"Tessal,TDM-3065,TS000001,01.20-05-01\\n\"\n"
              "8 +0 c1 write #7 sha256:" +
                  Digest(std::string("\xAB\x00\x20\x00\x00\x01\x02", 7)) +
                  " -> ok 7\n"
                  "9 +10000 c1 read 100 -> tmo \"\"\n"
                  "10 +0 c1 unlock\n"
                  "11 +0 c1 close\n"
                  "end 11\n");
}

TEST_F(RecordedVisa, OnRequestBlocksAreKeptWholeAndSerialNumbersHidden) {
    Record(RecordingChoices{true, true});
    Connect();
    IdentifyAndSendBinary();
    const std::string recording = Recorded();
    // With both choices on, the head says so in these two lines.
    EXPECT_NE(recording.find("blocks whole\nserials hidden\n"), std::string::npos);
    EXPECT_NE(recording.find("1 +0 list -> \"USB0::0x5453::0x4D31::SERIAL1::INSTR\"\n"),
              std::string::npos);
    EXPECT_NE(recording.find("c1 read 100 -> ok \"Tessal,TDM-3065,SERIAL1,01.20-05-01\\n\""),
              std::string::npos);
    // Bytes are escaped as \x with lowercase hex, and the 0x20 byte prints as a plain space.
    EXPECT_NE(recording.find("c1 write \"\\xab\\x00 \\x00\\x00\\x01\\x02\" -> ok 7"),
              std::string::npos);
    // The serial number appears nowhere in the file, not in the listing, the open or the reply.
    EXPECT_EQ(recording.find("TS000001"), std::string::npos);
}

TEST_F(RecordedVisa, ChosenByTheEnvironmentForWhicheverBackendAndTheModeSwitchIsNoted) {
    RegisterSimBackend();
    // The kind "sim" picks the simulated backend, and the record variable wraps whichever backend
    // is built in a recorder.
    ScopedEnv visaKind(visa::kConfigVariable, "sim");
    ScopedEnv record(kRecordVariable, file);
    // Clears the backend so that the next call builds one from the environment variables.
    visa::UseBackend(nullptr);
    ASSERT_TRUE(visa::ActiveBackend());
    Connect();
    // This command takes the virtual meter off the bus. The recorder writes it as a "#" note, not
    // as an exchange.
    Send("syst:update\n");
    viClose(rm);
    // The meter is off the bus for a while, then back in its update mode.
    EXPECT_TRUE(visa::ActiveBackend()->List().empty());
    // After 3000 ms on the test clock the meter lists again, and the recorder notes its return.
    clock.SleepMs(3000);
    Connect();
    const std::string recording = Recorded();
    EXPECT_NE(recording.find("# left the bus: " + std::string(kResource) + "\n"), std::string::npos)
        << recording;
    EXPECT_NE(recording.find("# on the bus: " + std::string(kResource) + "\n"), std::string::npos);
}

TEST_F(RecordedVisa, RecordingThatCannotBeWrittenWarnsOnceAndTheExchangesGoOn) {
    // A FIFO exists but is not a regular file, as is the folder itself in the third case.
    ASSERT_EQ(mkfifo(files.PathOf("fifo").c_str(), 0600), 0);
    const struct {
        std::string file;
        std::string why;
    } cases[] = {
        {files.PathOf("no-such-folder/run.rec"), "No such file or directory"},
        {files.PathOf("fifo"), "not a regular file"},
        {files.Path(), "not a regular file"},
    };
    for (const auto& c : cases) {
        file = c.file;
        testing::internal::CaptureStderr();
        Record();
        Connect();
        EXPECT_EQ(Send("*idn?\n"), VI_SUCCESS);
        std::string reply;
        EXPECT_EQ(Receive(&reply), VI_SUCCESS);
        EXPECT_EQ(reply, "Tessal,TDM-3065,TS000001,01.20-05-01\n");
        // Ending the recorder before the captured output is read means the comparison sees every
        // warning. The exact match shows a single warning across all the exchanges.
        visa::UseBackend(nullptr);
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Cannot write the recording " + file +
                                                              ": " + c.why +
                                                              ". The update goes on without it.\n");
    }
}

// A recording to replay: connect, identify, one block and its status word.
std::string Script(const std::string& exchanges, size_t count) {
    // The count must equal the number of exchanges, or ParseRecording refuses the end line.
    return RecordingHead(false, false) + exchanges + RecordingEnd(count);
}

// The seven exchanges that Connect plus "L0" and "*idn?" make. The +250 on the read is how long
// the replay waits before it answers.
const std::string kIdentify =
    "1 +0 list -> \"USB0::0x5453::0x4D31::TS000001::INSTR\"\n"
    "2 +0 open \"USB0::0x5453::0x4D31::TS000001::INSTR\" -> ok c1\n"
    "3 +0 c1 timeout 10000\n"
    "4 +0 c1 lock 5000\n"
    "5 +100 c1 write \"L0\" -> ok 2\n"
    "6 +0 c1 write \"*idn?\\n\" -> ok 6\n"
    "7 +250 c1 read 100 -> ok \"Tessal,TDM-3065,TS000001,01.20-05-01\\n\"\n";

class Replay : public RecordedVisa {
  protected:
    // Every difference is collected through OnDifference, and the same replay is kept so its
    // verdict can be read after it leaves use.
    void Serve(const std::string& text) {
        std::string error;
        std::optional<Recording> recording = ParseRecording(text, &error);
        ASSERT_TRUE(recording) << error;
        replay = std::make_shared<ReplayBackend>(*recording);
        replay->OnDifference([this](const std::string& why) { reported.push_back(why); });
        visa::UseBackend(replay);
    }
    std::string Ended() {
        // Leaving use counts as the end of the run: recorded exchanges still due then are named as
        // "came the end of the run", and an open session closes.
        visa::UseBackend(nullptr);
        return replay->Verdict();
    }
    std::shared_ptr<ReplayBackend> replay;
    std::vector<std::string> reported;
};

TEST_F(Replay, AnswersAsRecordedInTheRecordedTime) {
    Serve(Script(kIdentify + "8 +0 c1 write \"*idn?\\n\" -> ok 6\n"
                             "9 +10000 c1 read 100 -> tmo \"\"\n"
                             "10 +0 c1 unlock\n"
                             "11 +0 c1 close\n",
                 11));
    const uint64_t start = clock.NowMs();
    Connect();
    clock.SleepMs(100);
    Send("L0");
    Send("*idn?\n");
    std::string reply;
    EXPECT_EQ(Receive(&reply), VI_SUCCESS);
    EXPECT_EQ(reply, "Tessal,TDM-3065,TS000001,01.20-05-01\n");
    // 350 is the test's own 100 ms sleep plus the 250 ms recorded before the reply; the +100
    // recorded on the write adds nothing beyond the sleep already spent.
    EXPECT_EQ(clock.NowMs() - start, 350u);
    Send("*idn?\n");
    EXPECT_EQ(Receive(&reply), VI_ERROR_TMO);
    // 10350 is 350 plus the 10000 ms of the recorded timed-out read.
    EXPECT_EQ(clock.NowMs() - start, 10350u);
    viUnlock(instr);
    viClose(rm);
    // An empty verdict means every exchange matched up to the end line.
    EXPECT_EQ(Ended(), "");
    EXPECT_TRUE(reported.empty());
}

TEST_F(Replay, FirstDifferenceIsNamedAndTheMeterIsGoneFromThen) {
    Serve(Script(kIdentify + "8 +0 c1 write \"erase_m0917\\n\" -> ok 12\n", 8));
    Connect();
    Send("L0");
    Send("*idn?\n");
    std::string reply;
    Receive(&reply);
    // From the first difference on, every call fails as if the meter had left; the difference is
    // reported once.
    EXPECT_EQ(Send("erase_m0918\n"), VI_ERROR_CONN_LOST);
    EXPECT_EQ(Receive(&reply), VI_ERROR_CONN_LOST);
    const std::string difference =
        "replay: exchange 8: expected c1 write \"erase_m0917\\n\", came c1 write "
        "\"erase_m0918\\n\"";
    EXPECT_EQ(reported, std::vector<std::string>{difference});
    EXPECT_EQ(Ended(), difference);
}

TEST_F(Replay, DifferencesOfOrderCountBlocksAndMissingCallsAreNamed) {
    // Digest takes a std::string here, built up to the first NUL; neither byte is zero, so both
    // count.
    const std::string digest = Digest("\xAB\x01");
    struct Case {
        std::string recorded;  // exchange 8 and on
        std::function<void(RecordedVisa&)> run;
        std::string verdict;
    } cases[] = {
        {"8 +0 c1 read 100 -> ok \"x\"\n", [](RecordedVisa& s) { s.Send("*idn?\n"); },
         "replay: exchange 8: expected c1 read 100, came c1 write \"*idn?\\n\""},
        {"8 +0 c1 read 100 -> ok \"x\"\n",
         [](RecordedVisa& s) {
             std::string reply;
             s.Receive(&reply, 4);
         },
         "replay: exchange 8: expected c1 read 100, came c1 read 4"},
        {"8 +0 c1 write #2 sha256:" + digest + " -> ok 2\n",
         [](RecordedVisa& s) { s.Send(std::string("\xAB\x02", 2)); },
         "replay: exchange 8: expected c1 write #2 sha256:" + digest +
             ", came c1 write #2 sha256:" + Digest("\xAB\x02")},
        {"8 +0 c1 unlock\n9 +0 c1 close\n", [](RecordedVisa&) {},
         "replay: exchange 8: expected c1 unlock, came c1 close"},
        {"8 +0 c1 unlock\n",
         [](RecordedVisa& s) { viLock(s.instr, VI_EXCLUSIVE_LOCK, 100, nullptr, nullptr); },
         "replay: exchange 8: expected c1 unlock, came c1 lock 100"},
        {"8 +0 c1 write \"x\" -> ok 1\n", [](RecordedVisa& s) { viUnlock(s.instr); },
         "replay: exchange 8: expected c1 write \"x\", came c1 unlock"},
        {"8 +0 c1 unlock\n9 +0 c1 close\n10 +0 list ->\n",
         [](RecordedVisa& s) {
             viUnlock(s.instr);
             viClose(s.rm);
         },
         "replay: exchange 10: expected list, came the end of the run"},
        {"", [](RecordedVisa& s) { s.Send("x"); },
         "replay: exchange 8: expected the end of the recording, came c1 write \"x\""},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.verdict);
        // Each case line is one exchange, so two lines give an end count of 9.
        Serve(Script(kIdentify + c.recorded,
                     7 + std::count(c.recorded.begin(), c.recorded.end(), '\n')));
        Connect();
        Send("L0");
        Send("*idn?\n");
        std::string reply;
        Receive(&reply);
        c.run(*this);
        EXPECT_EQ(Ended(), c.verdict);
    }
}

TEST(RecordingFormat, EveryEventReadsBackAsItWasWritten) {
    // Both choices on, so the parsed flags must come back true.
    std::string text = RecordingHead(true, true);
    RecordedEvent list;
    list.afterMs = 3000;
    list.names = {kResource, "USB0::1::2::3::INSTR"};
    RecordedEvent refused;
    refused.kind = RecordedEvent::Kind::kOpen;
    refused.name = kResource;
    refused.status = VI_ERROR_RSRC_BUSY;
    RecordedEvent opened = refused;
    opened.status = VI_SUCCESS;
    opened.connection = 2;
    RecordedEvent write;
    write.kind = RecordedEvent::Kind::kWrite;
    write.connection = 2;
    // A quote, backslash, tab, CR, LF, NUL and 0xFF: every byte that needs an escape. The length 7
    // keeps the NUL.
    write.bytes = std::string("\"\\\t\r\n\x00\xff", 7);
    write.count = 7;
    write.done = 3;
    write.status = static_cast<ViStatus>(0xBFFF0099);
    // The same write with its bytes dropped and a 64-hex digest, so it is written in the "#7
    // sha256:" form.
    RecordedEvent hashed = write;
    hashed.bytes.clear();
    hashed.digest = std::string(64, 'a');
    RecordedEvent read;
    read.kind = RecordedEvent::Kind::kRead;
    read.connection = 2;
    read.count = 4;
    read.status = VI_SUCCESS_MAX_CNT;
    read.bytes = "\x01\x02\x00\x00";
    // The literal ends at its first NUL and gives two bytes; resize(4) pads with two zero bytes,
    // so the read holds 01 02 00 00.
    read.bytes.resize(4);
    std::vector<RecordedEvent> events = {list, refused, opened, write, hashed, read};
    // Numbered from 1, as the parser requires exchanges in sequence.
    for (size_t i = 0; i < events.size(); ++i) text += RecordingLine(i + 1, events[i]);
    text += RecordingEnd(events.size());

    std::string error;
    std::optional<Recording> parsed = ParseRecording(text, &error);
    ASSERT_TRUE(parsed) << error;
    EXPECT_TRUE(parsed->blocksWhole);
    EXPECT_TRUE(parsed->serialsHidden);
    ASSERT_EQ(parsed->events.size(), events.size());
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(RecordingLine(i + 1, parsed->events[i]), RecordingLine(i + 1, events[i]));
    EXPECT_EQ(parsed->events[0].names, list.names);
    EXPECT_EQ(parsed->events[3].bytes, write.bytes);
    EXPECT_EQ(parsed->events[5].bytes, read.bytes);

    // The same with CR LF line ends, as after a trip through a mail program.
    std::string crlf;
    // Only line ends change, since the bytes' own CR and LF are written as escapes inside quotes.
    for (char c : text) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    std::optional<Recording> fromCrlf = ParseRecording(crlf, &error);
    ASSERT_TRUE(fromCrlf) << error;
    for (size_t i = 0; i < events.size(); ++i)
        EXPECT_EQ(RecordingLine(i + 1, fromCrlf->events[i]), RecordingLine(i + 1, events[i]));
}

TEST(RecordingFormat, DamagedTruncatedForeignAndNewerRecordingsAreRefused) {
    const std::string head = RecordingHead(false, false);
    const std::string one = "1 +0 list -> \"A\"\n";
    struct Case {
        std::string text;
        std::string error;
    } cases[] = {
        {"", "not a recording of Tessal_update (it does not begin with \"tessal-recording\")"},
        {"\x89PNG\r\n",
         "not a recording of Tessal_update (it does not begin with \"tessal-recording\")"},
        {"tessal-recording 2\nblocks hashed\n",
         "a recording of format 2, made by a newer Tessal_update; this one reads format 1"},
        {"tessal-recording x\n", "line 1: the format number is missing"},
        {head + one, "cut short: it ends after exchange 1 without its end line"},
        {head + one + "2 +0 c1 clo", "cut short: its last line breaks off after exchange 1"},
        {head + one + "end 2\n", "line 7: the end line counts 2 exchanges, the recording holds 1"},
        {head + one + "end 1\n2 +0 list ->\n", "line 8: there is more after the end line"},
        {head + "2 +0 list ->\n", "line 6: exchange 2 where 1 was due"},
        {head + "1 list ->\n", "line 6: exchange 1 has no time (+<ms>)"},
        {head + "1 +0 c1 read 2 -> ok \"abc\"\n",
         "line 6: exchange 1 is not one the recorder writes"},
        {head + "1 +0 c1 write #2 sha256:xyz -> ok 2\n",
         "line 6: exchange 1 is not one the recorder writes"},
        {head + "1 +0 c1 write \"a\" -> fine 1\n",
         "line 6: exchange 1 is not one the recorder writes"},
        {head + "1 +0 c1 write \"a\\q\" -> ok 1\n", "line 6: unknown escape \\q"},
        {head + "1 +0 c1 write \"a -> ok 1\n", "line 6: a quoted text has no end"},
        {head + "1 +0 c0 close\n", "line 6: exchange 1 is not one the recorder writes"},
        {"tessal-recording 1\n1 +0 list ->\n",
         "line 2: the \"blocks\" and \"serials\" lines must come before the exchanges"},
        {"tessal-recording 1\nblocks some\n", "line 2: blocks are \"hashed\" or \"whole\""},
    };
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(ParseRecording(c.text, &error)) << c.text;
        EXPECT_EQ(error, c.error) << c.text;
    }
}

TEST_F(RecordedVisa, ReplayOfTheConfigurationNamesTheFileItRefuses) {
    // Holds "hi\n", which does not start with the format line.
    const std::string foreign = files.Write("foreign.rec", Bytes{'h', 'i', '\n'});
    struct Case {
        std::string configuration;
        std::string error;
    } cases[] = {
        {"replay:" + files.PathOf("missing.rec"), "replay: cannot read the recording \"" +
                                                      files.PathOf("missing.rec") +
                                                      "\": No such file or directory"},
        {"replay:" + files.Path(),
         "replay: cannot read the recording \"" + files.Path() + "\": not a regular file"},
        {"replay:" + foreign, "replay: " + foreign +
                                  ": not a recording of Tessal_update (it does not begin with "
                                  "\"tessal-recording\")"},
    };
    // Makes the "replay:" prefix known to MakeBackend.
    RegisterReplayBackend();
    for (const Case& c : cases) {
        std::string error;
        EXPECT_FALSE(visa::MakeBackend(c.configuration, &error));
        EXPECT_EQ(error, c.error);
    }
}

TEST_F(RecordedVisa, ReplayedProcessThatDiffersEndsWithItsOwnStatus) {
    const std::string recording = files.Write("run.rec", [] {
        std::string text = Script(kIdentify, 7);
        return Bytes(text.begin(), text.end());
    }());
    RegisterReplayBackend();
    // Runs in the death test's child process. The exit code is checked as kExitReplayDiffers even
    // though the body asks for 0, and the difference appears on standard error.
    auto run = [&](bool differ) {
        SetClock(nullptr);  // the process's own time, as a front end starts with
        ScopedEnv kind(visa::kConfigVariable, "replay:" + recording);
        // Builds the replay backend from the environment variable, as the tool does at startup.
        visa::UseBackend(nullptr);
        Connect();
        Send("L0");
        Send(differ ? "*IDN?\n" : "*idn?\n");
        std::exit(0);
    };
    // EXPECT_EXIT matches standard error as a regular expression, so *, ? and the backslash are
    // escaped.
    EXPECT_EXIT(run(true), testing::ExitedWithCode(kExitReplayDiffers),
                "replay: exchange 6: expected c1 write \"\\*idn\\?\\\\n\", came c1 write "
                "\"\\*IDN\\?\\\\n\"");
    // Even with matching calls, the process ends where the recorded read was due, and the session
    // closes at exit: exchange 7 differs.
    EXPECT_EXIT(run(false), testing::ExitedWithCode(kExitReplayDiffers),
                "replay: exchange 7: expected c1 read 100, came c1 close");
}

}  // namespace
