// A held folder is the folder that was opened, not whatever its path leads to later.
#include "platform/state_file.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>

#include "tests/support/temp_dir.h"

namespace {

// The folder is renamed away and a link to another folder put in its place after it was
// opened: making, listing and removing files still happen in the folder that was opened.
TEST(HeldFolder, StaysWithTheFolderItOpenedWhenThePathIsSwappedForALink) {
    TempDir dir;
    const std::string path = dir.PathOf("records");
    std::string error;
    std::unique_ptr<HeldFolder> held = HeldFolder::Open(path, &error);
    ASSERT_TRUE(held) << error;
    std::ofstream(path + "/old.log") << "own";

    ASSERT_EQ(rename(path.c_str(), dir.PathOf("moved").c_str()), 0);
    ASSERT_EQ(mkdir(dir.PathOf("elsewhere").c_str(), 0700), 0);
    std::ofstream(dir.PathOf("elsewhere/old.log")) << "theirs";
    ASSERT_EQ(symlink(dir.PathOf("elsewhere").c_str(), path.c_str()), 0);

    std::unique_ptr<StateFile> file = StateFile::Create(*held, "new.log", &error);
    ASSERT_TRUE(file) << error;
    EXPECT_EQ(held->Files(), (std::vector<std::string>{"new.log", "old.log"}));
    EXPECT_TRUE(held->RemoveFile("old.log"));

    EXPECT_EQ(FilesIn(dir.PathOf("moved")), std::vector<std::string>{"new.log"});
    EXPECT_EQ(FilesIn(dir.PathOf("elsewhere")), std::vector<std::string>{"old.log"});
}

}  // namespace
