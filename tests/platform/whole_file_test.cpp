// Whole-file reads for inputs that must not change under the reader: the package the user
// chose, a scenario, the package tool's inputs.
#include "platform/whole_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

namespace {

TEST(ReadWholeFile, TakesOnlyARegularFileWithinTheLimitThatHoldsStill) {
    const std::string folder = testing::TempDir();
    const std::string small = folder + "/whole-file-small";
    std::ofstream(small) << "0123456789";
    const std::string fifo = folder + "/whole-file-fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    struct Case {
        std::string path;
        size_t limit;
        std::string error;  // empty: read
    };
    const Case cases[] = {
        {small, 10, ""},
        {small, 9, "larger than 9 bytes"},
        {folder, 1 << 20, "not a regular file"},
        {fifo, 1 << 20, "not a regular file"},  // and no wait for a writer
        {"/dev/zero", 1 << 20, "not a regular file"},
        {folder + "/whole-file-missing", 1 << 20, "No such file or directory"},
        // Claims 0 bytes and delivers more: what a file rewritten during the read looks like.
        {"/proc/self/stat", 1 << 20, "changed while it was read"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        std::vector<uint8_t> bytes = {1, 2, 3};
        std::string error;
        EXPECT_EQ(ReadWholeFile(c.path, c.limit, &bytes, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        if (c.error.empty())
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
        else
            EXPECT_TRUE(bytes.empty());
    }
    unlink(fifo.c_str());
    unlink(small.c_str());
}

}  // namespace
