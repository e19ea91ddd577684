// What a run over several meters shows, fed with the --json lines its copies write: the serial
// number on every line, the block's lines within the terminal, the summary, the run's exit
// status and what a person is told to do about a meter that needs attention.
#include "cli/bench_view.h"

#include <gtest/gtest.h>
#include <signal.h>

#include <sstream>

namespace {

// Every meter gets the same old and new versions, so each row of the plain-lines table shows
// 01.19-05-01 and 01.20-05-01.
BenchMeter Meter(std::string serial) {
    BenchMeter meter;
    meter.serial = std::move(serial);
    meter.oldVersion = "01.19-05-01";
    meter.newVersion = "01.20-05-01";
    return meter;
}

// Two raw literals joined into one line; kProgress + 1 later drops its opening brace so the
// expected serial field can be put in front of the rest.
constexpr const char* kProgress =
    R"({"event":"progress","stage":"image 1","target":2,"blocks_done":42,"blocks_total":100,)"
    R"("percent":42})";
constexpr const char* kUpdated =
    R"({"event":"outcome","outcome":"updated","exit_status":0,"status":"meter update finish.\nPlease restart the meter."})";
constexpr const char* kFailed =
    R"({"event":"outcome","outcome":"image 1 failed","exit_status":1,"status":"...\nupdate fail. Please restart the procedure."})";

TEST(BenchView, TheRunEndsWithTheWorstOfTheSingleStatuses) {
    // Each case pairs the copies' exit statuses with the run's expected status. The cases rank 1
    // above 3 above 2 above 0: {3, 1, 2} gives 1 and {2, 3, 0} gives 3. No meters at all gives 0.
    const std::vector<std::pair<std::vector<int>, int>> cases = {
        {{}, 0},        {{0, 0, 0}, 0}, {{0, 2}, 2}, {{2, 3, 0}, 3},
        {{3, 1, 2}, 1}, {{1, 0}, 1},    {{0, 3}, 3},
    };
    for (const auto& [statuses, worst] : cases) {
        std::vector<BenchMeter> meters;
        for (int status : statuses) {
            meters.push_back(Meter("TS"));
            meters.back().exitStatus = status;
        }
        EXPECT_EQ(WorstExitStatus(meters), worst) << ::testing::PrintToString(statuses);
    }
}

TEST(BenchView, EachMetersLineFitsTheTerminalWhateverItsState) {
    // Five copies of one meter in different states: idle, switching, erasing for image 1 on target
    // 2, image 2 at 42 of 100 blocks with 7 s left, and ended with a failure.
    std::vector<BenchMeter> states(5, Meter("TS000001"));
    states[1].stage = "switching";
    states[2].stage = "image 1";
    states[2].step = "erasing";
    states[2].target = 2;
    states[3].stage = "image 2";
    states[3].percent = 42;
    states[3].blocksDone = 42;
    states[3].blocksTotal = 100;
    states[3].msLeft = 7000;
    states[4].ended = true;
    states[4].outcome = "image 1 failed";
    states[4].exitStatus = 1;
    states[4].status = "a long status text\nupdate fail. Please restart the procedure.";
    for (const BenchMeter& meter : states) {
        // At width 0 the line has no limit and still starts with the serial and two spaces.
        EXPECT_EQ(MeterBarLine(meter, 0).rfind("TS000001  ", 0), 0u);
        for (int columns : {12, 30, 45, 80, 200}) {
            const std::string line = MeterBarLine(meter, columns);
            // Strictly less than the column count, so the line leaves the last column free, even
            // at 12 columns where little more than the serial fits.
            EXPECT_LT(line.size(), static_cast<size_t>(columns)) << line;
            EXPECT_EQ(line.rfind("TS000001", 0), 0u) << line;
        }
    }
    // 42 of 100 blocks fills 8 of the 20 bar cells, and 7000 ms shows as 0:07.
    EXPECT_EQ(MeterBarLine(states[3], 0),
              "TS000001  Image 2 [########............]  42/100 blocks   42%  0:07 left");
    // An ended meter shows its outcome and only the last line of its status text.
    EXPECT_EQ(MeterBarLine(states[4], 0),
              "TS000001  image 1 failed: update fail. Please restart the procedure.");
}

TEST(BenchView, WithJsonEveryLineCarriesItsMeterAndOneSummaryEndsTheStream) {
    std::ostringstream out, err;
    BenchView view(out, err, BenchView::Style::kJson, {}, "fw.pak");
    const size_t one = view.Add(Meter("TS000001"));
    const size_t two = view.Add(Meter("TS000002"));
    view.Output(one, R"({"event":"stage","stage":"switching","step":"switching"})");
    view.Output(one, kProgress);
    view.Output(two, R"({"event":"stage","stage":"switching","step":"switching"})");
    view.Error(two,
               "SIGINT held: the meter is being written; the tool ends once the update "
               "has ended.");
    view.Output(one, kUpdated);
    // Meter one already gave its own updated outcome, so ending on SIGINT adds no line for it.
    view.Ended(one, -1, SIGINT, 0);
    // Killed in the middle: no outcome of its own.
    view.Ended(two, -1, SIGKILL, 0);
    view.Summary();

    std::vector<std::string> lines;
    std::istringstream read(out.str());
    for (std::string line; std::getline(read, line);) lines.push_back(line);
    // Three lines from meter one, two from meter two (its stage line and the outcome made for the
    // kill), and the summary.
    ASSERT_EQ(lines.size(), 6u) << out.str();
    // The summary, the last line, is left out of this check: it does not start with a serial.
    for (size_t i = 0; i + 1 < lines.size(); ++i) {
        std::optional<JsonObject> object = ReadJsonLine(lines[i]);
        ASSERT_TRUE(object) << lines[i];
        EXPECT_EQ(lines[i].rfind(R"({"serial":"TS00000)", 0), 0u) << lines[i];
    }
    EXPECT_EQ(lines[1], std::string(R"({"serial":"TS000001",)") + (kProgress + 1));
    EXPECT_EQ(lines[4], R"({"serial":"TS000002","event":"outcome","outcome":"ended by SIGKILL",)"
                        R"("exit_status":1})");
    // One of the two meters updated; the killed meter's status of 1 is the worst, so it becomes
    // the run's.
    EXPECT_EQ(lines[5].rfind(R"({"event":"summary","meters":2,"updated":1,"up_to_date":0,)"
                             R"("exit_status":1,"results":[{"serial":"TS000001",)",
                             0),
              0u)
        << lines[5];
    EXPECT_NE(lines[5].find(R"("attention":"TS000002: ended by SIGKILL after the meter was )"
                            R"(written; recover it now with tessal-flash update fw.pak --meter )"
                            R"(TS000002"})"),
              std::string::npos)
        << lines[5];
    // The copies' acknowledgements of a held signal are the run's to say, once.
    EXPECT_EQ(err.str(), "");
}

TEST(BenchView, PlainLinesNameTheirMeterAndTheTableSaysWhatToDo) {
    std::ostringstream out, err;
    BenchView view(out, err, BenchView::Style::kLines, {}, "fw.pak");
    const size_t one = view.Add(Meter("TS000001"));
    const size_t two = view.Add(Meter("TS000002"));
    const size_t three = view.Add(Meter("TS000003"));
    view.Meter(one).startedMs = 1000;
    view.Output(one,
                R"({"event":"status","text":"meter update finish.\nPlease restart the meter."})");
    view.Output(one, kUpdated);
    // Started at 1000 ms and ended at 43000 ms, so 42 s, which the table shows as 0:42.
    view.Ended(one, 0, 0, 43000);
    view.Error(two,
               "USB0::0x5453::0x4D31::TS000002::INSTR is in use by another program. Close "
               "that program, then try again.");
    view.Output(two, R"({"event":"outcome","outcome":"no meter","exit_status":3})");
    // Status 3 together with an error message: the attention text calls the meter missing or in
    // use and quotes that message.
    view.Ended(two, 3, 0, 0);
    view.Output(three, kFailed);
    view.Ended(three, 1, 0, 0);
    view.Summary();

    // The status text's two lines become two lines, each with the serial in front. The table pads
    // each column to its widest entry plus two spaces: the outcome column is 16 wide from "image 1
    // failed".
    EXPECT_EQ(out.str(),
              "TS000001: meter update finish.\n"
              "TS000001: Please restart the meter.\n"
              "TS000001: updated\n"
              "TS000002: no meter\n"
              "TS000003: image 1 failed\n"
              "\n"
              "serial    old version  new version  outcome         time\n"
              "TS000001  01.19-05-01  01.20-05-01  updated         0:42\n"
              "TS000002  01.19-05-01  01.20-05-01  no meter        0:00\n"
              "TS000003  01.19-05-01  01.20-05-01  image 1 failed  0:00\n"
              "1 of 3 meters on the package's firmware (1 updated, 0 already on it).\n"
              "Needs attention: TS000002: not updated, it was missing or in use "
              "(USB0::0x5453::0x4D31::TS000002::INSTR is in use by another program. Close that "
              "program, then try again.); once it is free, run tessal-flash update fw.pak "
              "--meter TS000002\n"
              "Needs attention: TS000003: image 1 failed after the meter was written; recover "
              "it now with tessal-flash update fw.pak --meter TS000003 (update fail. Please "
              "restart the procedure.)\n");
    // Only meter two wrote to the error stream, so err holds that one line.
    EXPECT_EQ(err.str(),
              "TS000002: USB0::0x5453::0x4D31::TS000002::INSTR is in use by another program. "
              "Close that program, then try again.\n");
    // The command to run again can be pasted as it stands, whatever the package is called.
    EXPECT_EQ(AttentionText(view.Meter(three), "new fw/it's.pak"),
              "TS000003: image 1 failed after the meter was written; recover it now with "
              "tessal-flash update 'new fw/it'\\''s.pak' --meter TS000003 (update fail. Please "
              "restart the procedure.)");
}

}  // namespace
