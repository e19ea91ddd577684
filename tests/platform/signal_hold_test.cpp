// The end signals during a hold: noted, not acted on, and delivered once the last hold ends;
// outside a hold they end the process at once, as they always did. Each case runs in a child
// process, since the right outcome is that process ending.
#include "platform/signal_hold.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>
#include <string>

namespace {

struct Ending {
    std::string reached;  // what the child wrote before it ended
    int signal = 0;       // the signal that ended it, 0 when it exited
};

// Runs `body` in a child that reports its steps through `say`; the child exits 0 after it.
Ending InChild(const std::function<void(const std::function<void(char)>&)>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        close(pipeFds[0]);
        int out = pipeFds[1];
        body([out](char step) { (void)!write(out, &step, 1); });
        _exit(0);
    }
    close(pipeFds[1]);
    Ending ending;
    char step;
    while (read(pipeFds[0], &step, 1) == 1) ending.reached += step;
    close(pipeFds[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

class SignalHoldTest : public ::testing::TestWithParam<int> {};

TEST_P(SignalHoldTest, ASignalDuringTheHoldEndsTheProcessWhenTheHoldEnds) {
    int signal = GetParam();
    Ending ending = InChild([signal](const auto& say) {
        {
            SignalHold hold;
            raise(signal);
            say(SignalHold::Pending() == signal ? 'n' : '?');
            say('h');  // still running after the signal
        }
        say('x');  // must not be reached
    });
    EXPECT_EQ(ending.reached, "nh");
    EXPECT_EQ(ending.signal, signal);
}

TEST_P(SignalHoldTest, OutsideAHoldTheSignalEndsTheProcessAtOnce) {
    int signal = GetParam();
    Ending ending = InChild([signal](const auto& say) {
        { SignalHold hold; }
        say('a');
        raise(signal);
        say('x');
    });
    EXPECT_EQ(ending.reached, "a");
    EXPECT_EQ(ending.signal, signal);
}

INSTANTIATE_TEST_SUITE_P(EndSignals, SignalHoldTest, ::testing::Values(SIGTERM, SIGINT, SIGHUP),
                         [](const auto& row) { return std::string(sigabbrev_np(row.param)); });

TEST(SignalHold, NestedHoldsDeliverOnlyWhenTheOuterOneEnds) {
    Ending ending = InChild([](const auto& say) {
        SignalHold* outer = new SignalHold;
        {
            SignalHold inner;
            raise(SIGTERM);
            raise(SIGHUP);
        }
        say('i');  // the inner hold ended: still running
        delete outer;
        say('x');
    });
    EXPECT_EQ(ending.reached, "i");
    EXPECT_EQ(ending.signal, SIGTERM);  // the first one noted
}

TEST(SignalHold, AHoldWithoutSignalsLetsTheProcessGoOn) {
    Ending ending = InChild([](const auto& say) {
        { SignalHold hold; }
        say(SignalHold::Pending() == 0 ? 'o' : '?');
    });
    EXPECT_EQ(ending.reached, "o");
    EXPECT_EQ(ending.signal, 0);
}

// A signal the process ignored before the hold stays ignored after it.
TEST(SignalHold, AnIgnoredSignalStaysIgnored) {
    Ending ending = InChild([](const auto& say) {
        signal(SIGHUP, SIG_IGN);
        {
            SignalHold hold;
            raise(SIGHUP);
        }
        say('o');
    });
    EXPECT_EQ(ending.reached, "o");
    EXPECT_EQ(ending.signal, 0);
}

}  // namespace
