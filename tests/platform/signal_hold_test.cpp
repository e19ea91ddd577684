// The signals that would end or stop the tool, during a hold: noted, acknowledged on standard
// error, not acted on, and delivered once the front end asks for it after the hold; outside a
// hold they act at once, as they always did. Each case runs in a child process, since the right
// outcome is that process ending or stopping.
#include "platform/signal_hold.h"

#include <gtest/gtest.h>
#include <pty.h>
#include <signal.h>
#include <sys/ioctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <algorithm>
#include <functional>
#include <optional>
#include <string>

namespace {

struct Ending {
    std::string reached;   // what the child wrote (its steps and its standard error)
    int signal = 0;        // the signal that ended it, 0 when it exited
    bool stopped = false;  // it stopped on the way, and was continued
};

// Runs `body` in a child that reports its steps through `say`, with its standard error on the
// same pipe; the child exits 0 after it. A child that stops is continued.
Ending InChild(const std::function<void(const std::function<void(char)>&)>& body) {
    int pipeFds[2];
    if (pipe(pipeFds) != 0) return {};
    pid_t child = fork();
    if (child == 0) {
        // A group of its own under this one: a stop signal to an orphaned group (as a test
        // runner may leave this process in) would be dropped by the kernel.
        setpgid(0, 0);
        close(pipeFds[0]);
        int out = pipeFds[1];
        dup2(out, STDERR_FILENO);
        body([out](char step) { (void)!write(out, &step, 1); });
        _exit(0);
    }
    close(pipeFds[1]);
    Ending ending;
    int status = 0;
    while (waitpid(child, &status, WUNTRACED) == child && WIFSTOPPED(status)) {
        ending.stopped = true;
        kill(child, SIGCONT);
    }
    char step;
    while (read(pipeFds[0], &step, 1) == 1) ending.reached += step;
    close(pipeFds[0]);
    if (WIFSIGNALED(status)) ending.signal = WTERMSIG(status);
    return ending;
}

std::string Said(int signal) {
    return HeldSignalText(signal) + "\n";
}

class EndSignal : public ::testing::TestWithParam<int> {};

TEST_P(EndSignal, DuringTheHoldItIsAcknowledgedAndDeliveredWhenTheFrontEndAsks) {
    int signal = GetParam();
    Ending ending = InChild([signal](const auto& say) {
        {
            SignalHold hold;
            raise(signal);
            say(SignalHold::Pending() == signal && SignalHold::EndPending() ? 'n' : '?');
        }
        say('h');       // the hold ended: still running, the outcome can be told
        raise(signal);  // a second one in between is noted too, not acted on
        say('t');
        DeliverHeldSignal();
        say('x');  // must not be reached
    });
    EXPECT_EQ(ending.reached, Said(signal) + "nht");
    EXPECT_EQ(ending.signal, signal);
}

TEST_P(EndSignal, AProcessThatHoldsForSomethingElseSaysSo) {
    int signal = GetParam();
    Ending ending = InChild([signal](const auto& say) {
        SayWhenSignalHeld([](int held) { return SignalName(held) + " held: the watch ends."; });
        {
            SignalHold hold;
            raise(signal);
        }
        say('h');
        DeliverHeldSignal();
    });
    EXPECT_EQ(ending.reached, SignalName(signal) + " held: the watch ends.\nh");
    EXPECT_EQ(ending.signal, signal);
}

TEST_P(EndSignal, OutsideAHoldItEndsTheProcessAtOnce) {
    int signal = GetParam();
    Ending ending = InChild([signal](const auto& say) {
        { SignalHold hold; }
        DeliverHeldSignal();
        say('a');
        raise(signal);
        say('x');
    });
    EXPECT_EQ(ending.reached, "a");
    EXPECT_EQ(ending.signal, signal);
}

INSTANTIATE_TEST_SUITE_P(SignalHold, EndSignal,
                         ::testing::Values(SIGTERM, SIGINT, SIGHUP, SIGQUIT, SIGUSR1, SIGPIPE,
                                           SIGALRM, SIGRTMIN + 2),
                         [](const auto& row) {
                             std::string name = SignalName(row.param).substr(3);
                             std::replace(name.begin(), name.end(), '+', '_');
                             return name;
                         });

// The signals that also report a fault of the tool itself: one that another program sends is
// held like the rest; one the tool causes (its own abort(), a trap) ends it at once, as without
// the hold, instead of hanging on the faulting instruction.
TEST(SignalHold, AFaultSignalIsHeldWhenSentAndActsAtOnceWhenCaused) {
    const auto noCoreFile = [] {
        rlimit none = {0, 0};
        setrlimit(RLIMIT_CORE, &none);
    };
    for (int signal : {SIGABRT, SIGSEGV, SIGSYS, SIGTRAP}) {
        SCOPED_TRACE(SignalName(signal));
        Ending sent = InChild([&](const auto& say) {
            noCoreFile();
            // A sanitizer's handler, which takes the signal for a crash, is not the point here.
            ::signal(signal, SIG_DFL);
            {
                SignalHold hold;
                kill(getpid(), signal);  // as kill(1) sends it
                say(SignalHold::Pending() == signal ? 'n' : '?');
            }
            say('h');
            DeliverHeldSignal();
            say('x');
        });
        EXPECT_EQ(sent.reached, Said(signal) + "nh");
        EXPECT_EQ(sent.signal, signal);
    }
    // One the program causes itself acts at once.
    struct Caused {
        const char* name;
        void (*cause)();
        int signal;
    } caused[] = {
        {"abort()", [] { abort(); }, SIGABRT},
        {"a trap", [] { __builtin_trap(); }, SIGILL},
    };
    for (const Caused& fault : caused) {
        SCOPED_TRACE(fault.name);
        Ending ending = InChild([&](const auto& say) {
            noCoreFile();
            SignalHold hold;
            say('a');
            fault.cause();
        });
        EXPECT_EQ(ending.reached, "a");
        EXPECT_EQ(ending.signal, fault.signal);
    }
}

TEST(SignalHold, TheTexts) {
    EXPECT_EQ(HeldSignalText(SIGINT),
              "SIGINT held: the meter is being written; the tool ends once the update has ended.");
    EXPECT_EQ(HeldSignalText(SIGTSTP),
              "SIGTSTP held: the meter is being written; the tool stops once the update has "
              "ended.");
    EXPECT_EQ(SignalName(SIGRTMIN + 1), "SIGRTMIN+1");
}

// Ctrl-Z: the tool stops once the update has ended, and goes on when continued.
TEST(SignalHold, AStopIsHeldAndTakenAfterwards) {
    Ending ending = InChild([](const auto& say) {
        {
            SignalHold hold;
            raise(SIGTSTP);
            say(SignalHold::EndPending() ? '?' : 'n');
        }
        DeliverHeldSignal();
        say('c');
    });
    EXPECT_EQ(ending.reached, Said(SIGTSTP) + "nc");
    EXPECT_TRUE(ending.stopped);
    EXPECT_EQ(ending.signal, 0);
}

// A background job's terminal write would stop the tool (SIGTTOU with "stty tostop"); during a
// hold it goes through, and nothing is left to deliver.
TEST(SignalHold, TheTerminalsBackgroundStopsAreIgnored) {
    Ending ending = InChild([](const auto& say) {
        {
            SignalHold hold;
            raise(SIGTTOU);
            raise(SIGTTIN);
            say(SignalHold::Pending() == 0 ? 'o' : '?');
        }
        DeliverHeldSignal();
        say('o');
    });
    EXPECT_EQ(ending.reached, "oo");
    EXPECT_FALSE(ending.stopped);
    EXPECT_EQ(ending.signal, 0);
}

// A background job that writes to its terminal with "stty tostop" set: outside a hold the
// kernel stops it (SIGTTOU) until someone brings it to the foreground; during a hold the write
// goes through. The job is a process of its own behind a terminal of its own (a pseudo-
// terminal), as a tool started with "&" is.
TEST(SignalHold, ABackgroundWriteToTheTerminalNeverStopsTheToolDuringAHold) {
    for (bool held : {false, true}) {
        SCOPED_TRACE(held ? "held" : "not held");
        Ending ending = InChild([held](const auto& say) {
            int master = -1, slave = -1;
            if (openpty(&master, &slave, nullptr, nullptr, nullptr) != 0) return say('?');
            pid_t leader = fork();
            if (leader == 0) {
                // The terminal's own session, whose foreground is this process's group.
                setsid();
                ioctl(slave, TIOCSCTTY, 0);
                termios modes{};
                tcgetattr(slave, &modes);
                modes.c_lflag |= TOSTOP;
                tcsetattr(slave, TCSANOW, &modes);
                pid_t job = fork();
                if (job == 0) {
                    setpgid(0, 0);  // the background job
                    std::optional<SignalHold> hold;
                    if (held) hold.emplace();
                    _exit(write(slave, "x", 1) == 1 ? 0 : 1);
                }
                int status = 0;
                waitpid(job, &status, WUNTRACED);
                if (WIFSTOPPED(status)) {
                    kill(job, SIGKILL);
                    waitpid(job, &status, 0);
                    _exit(2);
                }
                _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 3);
            }
            int status = 0;
            waitpid(leader, &status, 0);
            say(WIFEXITED(status) && WEXITSTATUS(status) == 0   ? 'w'
                : WIFEXITED(status) && WEXITSTATUS(status) == 2 ? 's'
                                                                : '?');
        });
        EXPECT_EQ(ending.reached, held ? "w" : "s");
    }
}

// An end noted after a stop wins: the process ends rather than stops.
TEST(SignalHold, NestedHoldsNoteUntilTheOuterOneEndsAndAnEndWinsOverAStop) {
    Ending ending = InChild([](const auto& say) {
        SignalHold* outer = new SignalHold;
        {
            SignalHold inner;
            raise(SIGTSTP);
            raise(SIGTERM);
            raise(SIGHUP);
        }
        say('i');  // the inner hold ended: still running
        delete outer;
        say(SignalHold::Pending() == SIGTERM ? 'o' : '?');
        DeliverHeldSignal();
        say('x');
    });
    EXPECT_EQ(ending.reached, Said(SIGTSTP) + Said(SIGTERM) + Said(SIGHUP) + "io");
    EXPECT_FALSE(ending.stopped);
    EXPECT_EQ(ending.signal, SIGTERM);
}

TEST(SignalHold, AHoldWithoutSignalsLetsTheProcessGoOn) {
    Ending ending = InChild([](const auto& say) {
        { SignalHold hold; }
        say(SignalHold::Pending() == 0 ? 'o' : '?');
        DeliverHeldSignal();
        say('o');
    });
    EXPECT_EQ(ending.reached, "oo");
    EXPECT_EQ(ending.signal, 0);
}

// A signal the process ignored before the hold (nohup) stays ignored, and is not even
// acknowledged; one it handled itself reaches its own handler.
TEST(SignalHold, AnIgnoredSignalStaysIgnoredAndAHandledOneIsHandled) {
    Ending ending = InChild([](const auto& say) {
        signal(SIGHUP, SIG_IGN);
        {
            SignalHold hold;
            raise(SIGHUP);
        }
        DeliverHeldSignal();
        say('o');
        static std::function<void(char)> s_say = say;
        signal(SIGUSR2, [](int) { s_say('u'); });
        {
            SignalHold hold;
            raise(SIGUSR2);
        }
        DeliverHeldSignal();
        say('o');
    });
    EXPECT_EQ(ending.reached, "o" + Said(SIGUSR2) + "uo");
    EXPECT_EQ(ending.signal, 0);
}

}  // namespace
