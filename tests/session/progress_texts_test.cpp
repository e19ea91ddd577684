// The progress as both front ends word it: the erase under its stage, and the time left
// rounded up, so that it never says 0:00 while blocks are still to go.
#include "session/progress_texts.h"

#include <gtest/gtest.h>

namespace {

TEST(ProgressTexts, EraseAndTimeLeft) {
    EXPECT_EQ(ErasingText(2), "Erasing target 2");
    EXPECT_EQ(ErasingLine(UpdateStage::kImage2, 0), "Image 2: erasing target 0");
    const std::pair<int64_t, const char*> rows[] = {
        {0, "0:00 left"},     {1, "0:01 left"},     {1000, "0:01 left"},     {1001, "0:02 left"},
        {59001, "1:00 left"}, {61500, "1:02 left"}, {3600000, "60:00 left"},
    };
    for (const auto& [ms, text] : rows) EXPECT_EQ(TimeLeftText(ms), text) << ms;
}

}  // namespace
