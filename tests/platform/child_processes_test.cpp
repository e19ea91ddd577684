// Copies of the program as children: what they write comes back whole, line by line and stream
// by stream, their end comes after their last line with how they ended, and a signal reaches
// every one still running. The copies are this test program, which plays a child's part when
// TESSAL_CHILD_PART is set.
#include "platform/child_processes.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <map>

#include "tests/support/scoped_overrides.h"

namespace {

constexpr const char* kPart = "TESSAL_CHILD_PART";

// Run as a child, the program plays its part here and ends, before any test runs.
const int kPlayed = [] {
    const char* part = std::getenv(kPart);
    if (!part) return 0;
    const std::string play = part;
    if (play == "talk") {
        // Its arguments, one a line; a line on standard error; a last line without its end.
        std::ifstream file("/proc/self/cmdline");
        std::string all((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        size_t at = all.find('\0');
        while (at != std::string::npos && at + 1 < all.size()) {
            const size_t end = all.find('\0', at + 1);
            std::printf("arg %s\n", all.substr(at + 1, end - at - 1).c_str());
            at = end;
        }
        std::fprintf(stderr, "on standard error\n");
        std::printf("no line feed");
        std::fflush(stdout);
        _exit(7);
    }
    if (play == "wait") {
        std::printf("ready\n");
        std::fflush(stdout);
        for (;;) pause();
    }
    _exit(99);
}();

std::vector<ChildNews> AllNews(ChildProcesses& children) {
    std::vector<ChildNews> all;
    while (children.Running() > 0)
        if (std::optional<ChildNews> news = children.Next(10000)) all.push_back(*news);
    return all;
}

TEST(ChildProcesses, LinesComeBackWholeAndTheEndComesLast) {
    ChildProcesses children;
    std::string error;
    {
        ScopedEnv part(kPart, "talk");
        ASSERT_EQ(children.Start({"first", "second word"}, &error), 0) << error;
        ASSERT_EQ(children.Start({"third"}, &error), 1) << error;
    }
    std::map<int, std::vector<std::string>> out, err;
    std::map<int, ChildNews> ends;
    for (const ChildNews& news : AllNews(children)) {
        ASSERT_FALSE(ends.count(news.child)) << "news after the end of child " << news.child;
        switch (news.kind) {
            case ChildNews::Kind::kOutput:
                out[news.child].push_back(news.line);
                break;
            case ChildNews::Kind::kError:
                err[news.child].push_back(news.line);
                break;
            case ChildNews::Kind::kEnded:
                ends[news.child] = news;
                break;
        }
    }
    EXPECT_EQ(out[0], (std::vector<std::string>{"arg first", "arg second word", "no line feed"}));
    EXPECT_EQ(out[1], (std::vector<std::string>{"arg third", "no line feed"}));
    for (int child : {0, 1}) {
        EXPECT_EQ(err[child], std::vector<std::string>{"on standard error"});
        ASSERT_TRUE(ends.count(child));
        EXPECT_EQ(ends[child].exitCode, 7);
        EXPECT_EQ(ends[child].endedBySignal, 0);
    }
    EXPECT_FALSE(children.Next(0));
}

TEST(ChildProcesses, ASignalReachesEveryChildStillRunning) {
    ChildProcesses children;
    std::string error;
    ScopedEnv part(kPart, "wait");
    for (int i = 0; i < 3; ++i) ASSERT_EQ(children.Start({}, &error), i) << error;
    for (int ready = 0; ready < 3;) {
        std::optional<ChildNews> news = children.Next(10000);
        ASSERT_TRUE(news || children.Running() == 3);
        if (news && news->line == "ready") ++ready;
    }
    children.Signal(SIGTERM);
    std::vector<ChildNews> all = AllNews(children);
    ASSERT_EQ(all.size(), 3u);
    for (const ChildNews& news : all) {
        EXPECT_EQ(news.kind, ChildNews::Kind::kEnded);
        EXPECT_EQ(news.endedBySignal, SIGTERM);
        EXPECT_EQ(news.exitCode, -1);
    }
    EXPECT_EQ(children.Running(), 0);
}

}  // namespace
