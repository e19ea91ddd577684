// Whole-file reads for inputs that must not change under the reader: the package the user
// chose, a scenario, the package tool's inputs.
#include "platform/whole_file.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <fstream>

namespace {

// Another program rewriting a file in place while we read it: once armed, the first read of
// that file takes only the first half, and the file's bytes are replaced (same size, same
// inode) before the read returns.
struct RewriteDuringRead {
    bool armed = false;
    dev_t dev = 0;
    ino_t ino = 0;
    std::string path;
    std::string content;
};
RewriteDuringRead g_rewrite;

}  // namespace

// Every read of this test program passes through here; only the armed one is changed.
extern "C" ssize_t read(int fd, void* buffer, size_t count) {
    struct stat info {};
    if (g_rewrite.armed && fstat(fd, &info) == 0 && info.st_dev == g_rewrite.dev &&
        info.st_ino == g_rewrite.ino) {
        g_rewrite.armed = false;
        long got = syscall(SYS_read, fd, buffer, std::min(count, g_rewrite.content.size() / 2));
        int writer = open(g_rewrite.path.c_str(), O_WRONLY | O_CLOEXEC);
        if (writer < 0 || pwrite(writer, g_rewrite.content.data(), g_rewrite.content.size(), 0) !=
                              static_cast<ssize_t>(g_rewrite.content.size()))
            ADD_FAILURE() << "the rewrite did not happen";
        if (writer >= 0) close(writer);
        return got;
    }
    return syscall(SYS_read, fd, buffer, count);
}

namespace {

TEST(ReadWholeFile, TakesOnlyARegularFileWithinTheLimitThatHoldsStill) {
    const std::string folder = testing::TempDir();
    const std::string small = folder + "/whole-file-small";
    std::ofstream(small) << "0123456789";
    const std::string fifo = folder + "/whole-file-fifo";
    unlink(fifo.c_str());
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    const std::string rewritten = folder + "/whole-file-rewritten";
    struct Case {
        std::string path;
        size_t limit;
        std::string error;           // empty: read
        std::string rewriteTo = "";  // the file's bytes from halfway through the read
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
        // Same size, same inode, new bytes: only the file's times tell.
        {rewritten, 1 << 20, "changed while it was read", "9876543210"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.path);
        if (!c.rewriteTo.empty()) {
            std::ofstream(c.path, std::ios::trunc) << "0123456789";
            struct stat info {};
            ASSERT_EQ(stat(c.path.c_str(), &info), 0);
            g_rewrite = {true, info.st_dev, info.st_ino, c.path, c.rewriteTo};
        }
        std::vector<uint8_t> bytes = {1, 2, 3};
        std::string error;
        EXPECT_EQ(ReadWholeFile(c.path, c.limit, &bytes, &error), c.error.empty());
        EXPECT_EQ(error, c.error);
        if (c.error.empty())
            EXPECT_EQ(std::string(bytes.begin(), bytes.end()), "0123456789");
        else
            EXPECT_TRUE(bytes.empty());
        EXPECT_FALSE(g_rewrite.armed) << "the file was never read";
    }
    unlink(rewritten.c_str());
    unlink(fifo.c_str());
    unlink(small.c_str());
}

}  // namespace
