// What tessal-flash writes, piece by piece: JSON lines that any reader parses back to the same
// bytes, the progress bar, and the status texts written as they grow.
#include <gtest/gtest.h>

#include <sstream>

#include "cli/json_line.h"
#include "cli/json_reader.h"
#include "cli/progress_view.h"
#include "cli/script_console.h"
#include "cli/terminal_front_end.h"

namespace {

std::vector<std::string> Lines(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

TEST(JsonLine, EveryByteOfAMeterReplyReadsBackAsItWas) {
    std::string awkward("Tessal,\"TDM\\3065\",TS\t01\r\n", 25);
    awkward += std::string("\0\x01\x1f\x7f\x80\xff\xc3\xa9", 8);
    std::string line = JsonLine().Text("text", awkward).Number("n", -42).Flag("yes", true).Line();
    ASSERT_EQ(line.back(), '\n');
    line.pop_back();
    // One object on one line, in printable ASCII: valid UTF-8 for any reader, whatever the meter
    // sent.
    for (char ch : line) EXPECT_TRUE(ch >= 0x20 && ch < 0x7F) << line;
    std::optional<JsonObject> read = ReadJsonLine(line);
    ASSERT_TRUE(read) << line;
    EXPECT_EQ(read->at("text"), awkward);
    EXPECT_EQ(read->at("n"), "-42");
    EXPECT_EQ(read->at("yes"), "true");
}

TEST(ProgressBar, ShowsStageBarBlocksShareAndTimeLeft) {
    FlashProgress progress{2, 42, 100, 61500};
    EXPECT_EQ(ProgressBarText(UpdateStage::kImage1, progress),
              "Image 1 [########............]  42/100 blocks   42%  1:02 left");
    progress.msLeft = -1;  // no estimate yet: no time shown
    EXPECT_EQ(ProgressBarText(UpdateStage::kImage2, progress),
              "Image 2 [########............]  42/100 blocks   42%");
    progress.blocksDone = 100;
    EXPECT_EQ(ProgressBarText(UpdateStage::kImage2, progress),
              "Image 2 [####################]  100/100 blocks  100%");
}

// On a narrow terminal the bar gives up its parts, widest first, and never reaches the last
// column: a line that fills it wraps, and each redraw would leave a line behind.
TEST(ProgressBar, FitsTheTerminalsWidth) {
    const FlashProgress progress{2, 42, 100, 61500};
    const struct {
        int columns;
        const char* text;
    } rows[] = {
        {0, "Image 1 [########............]  42/100 blocks   42%  1:02 left"},
        {80, "Image 1 [########............]  42/100 blocks   42%  1:02 left"},
        {63, "Image 1 [########............]  42/100 blocks   42%  1:02 left"},
        {62, "Image 1 [####......]  42/100 blocks   42%  1:02 left"},
        {40, "Image 1 [####......]   42%  1:02 left"},
        {37, "Image 1 [####......]   42%"},
        {20, "Image 1   42%"},
        {10, "Image 1  "},
        {1, "I"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.columns);
        std::string text = ProgressBarText(UpdateStage::kImage1, progress, row.columns);
        EXPECT_EQ(text, row.text);
        if (row.columns > 1) {
            EXPECT_LT(text.size(), static_cast<size_t>(row.columns));
        }
    }
}

TEST(ProgressView, OnATerminalTheBarFollowsAResize) {
    std::ostringstream out;
    int columns = 80;
    ProgressView view(out, ProgressView::Style::kBar, [&columns] { return columns; });
    view.Stage(UpdateStage::kImage1);
    view.Programming({2, 10, 100, -1});
    columns = 30;
    view.Programming({2, 20, 100, -1});
    EXPECT_NE(out.str().find("\rImage 1 [##..................]  10/100 blocks   10%\x1b[K"),
              std::string::npos);
    EXPECT_NE(out.str().find("\rImage 1 [##........]   20%\x1b[K"), std::string::npos);
}

// Feeds one image's worth of reports, one per block, to a view of `style`.
std::string OneImage(ProgressView::Style style) {
    std::ostringstream out;
    ProgressView view(out, style);
    view.Stage(UpdateStage::kImage1);
    view.Erasing(2);
    for (int64_t done = 0; done <= 200; ++done) view.Programming({2, done, 200, -1});
    view.EndLine();
    return out.str();
}

TEST(ProgressView, PlainLinesForALogEachStageAndEachTenth) {
    std::vector<std::string> lines = Lines(OneImage(ProgressView::Style::kLines));
    ASSERT_EQ(lines.size(), 12u);  // the erase, 0%, 10% ... 100%
    EXPECT_EQ(lines[0], "Image 1: erasing target 2");
    EXPECT_EQ(lines[1], "Image 1 [....................]  0/200 blocks    0%");
    EXPECT_EQ(lines[6], "Image 1 [##########..........]  100/200 blocks   50%");
    EXPECT_EQ(lines[11], "Image 1 [####################]  200/200 blocks  100%");
    EXPECT_EQ(lines[0].find('\r'), std::string::npos);
}

TEST(ProgressView, OnATerminalOneLineRedrawnInPlace) {
    std::string text = OneImage(ProgressView::Style::kBar);
    std::vector<std::string> lines = Lines(text);
    ASSERT_EQ(lines.size(), 2u);  // the erase, then the bar ended once
    EXPECT_EQ(lines[0], "Image 1: erasing target 2");
    EXPECT_EQ(std::count(text.begin(), text.end(), '\r'), 201);
    EXPECT_NE(text.rfind("200/200 blocks  100%\x1b[K\n"), std::string::npos);
}

TEST(ProgressView, JsonOneObjectPerStageAndPerPercent) {
    std::vector<std::string> lines = Lines(OneImage(ProgressView::Style::kJson));
    ASSERT_EQ(lines.size(), 102u);  // the erase and 0..100
    std::optional<JsonObject> stage = ReadJsonLine(lines[0]);
    ASSERT_TRUE(stage);
    EXPECT_EQ(*stage,
              (JsonObject{
                  {"event", "stage"}, {"stage", "image 1"}, {"step", "erasing"}, {"target", "2"}}));
    for (int percent = 0; percent <= 100; ++percent) {
        std::optional<JsonObject> progress = ReadJsonLine(lines[static_cast<size_t>(percent) + 1]);
        ASSERT_TRUE(progress);
        EXPECT_EQ(progress->at("event"), "progress");
        EXPECT_EQ(progress->at("stage"), "image 1");
        EXPECT_EQ(progress->at("percent"), std::to_string(percent));
        EXPECT_EQ(progress->at("blocks_done"), std::to_string(percent * 2));
        EXPECT_EQ(progress->at("blocks_total"), "200");
    }
}

TEST(StatusText, OnlyWhatIsNewIsWrittenAndNulBytesShowAsBlanks) {
    EXPECT_EQ(NewStatusText(CString(), CString("a\nstart update...")), "a\nstart update...");
    EXPECT_EQ(NewStatusText(CString("D\n\n"), CString("D\n\nThe first file load complete.\n")),
              "The first file load complete.\n");
    // Replaced rather than grown: all of it again.
    EXPECT_EQ(NewStatusText(CString("R\nstart update..."), CString("D\n\n")), "D\n\n");
    EXPECT_EQ(NewStatusText(CString(), CString("a\0b", 3)), "a b");
}

// The layers' console lines in a script's log: the meter's answer to a failed block arrives as it
// came, and is written escaped; the in-place block counter stays out.
TEST(ScriptConsole, WritesTheLayersLinesWithTheMetersBytesEscaped) {
    std::ostringstream log;
    ScriptConsole console(log, false);
    console.Write("--> \x1b]0;done\x07\x7f\r\n");
    console.Write("\r0x100");
    console.Write("--> program cmd fail!\n");
    EXPECT_EQ(log.str(), "--> \\x1B]0;done\\x07\\x7F\\r\n--> program cmd fail!\n");
}

}  // namespace
