// The terminal's key wait as a person meets it: started in the foreground the tool waits for a
// key; started as a background job (`Tessal_update &`) it must not be stopped by its terminal
// (SIGTTIN, SIGTTOU) and never show its window, so the wait returns at once. And the progress
// line of a block: at once on a terminal, held back until the next line end anywhere else.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <termios.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <string>

namespace {

constexpr int kStoppedByTheTerminal = 3;
constexpr int kNoTerminal = 4;

// In a session of its own with a fresh pseudo-terminal as its controlling terminal and standard
// input, a process of the foreground group or of a background job waits for one key, which is
// already typed. Exit code 0 when the wait returned `expected`.
int KeyWaitInNewSession(bool background, int expected) {
    pid_t session = fork();
    if (session == 0) {
        setsid();
        int master = posix_openpt(O_RDWR | O_NOCTTY);
        if (master < 0 || grantpt(master) != 0 || unlockpt(master) != 0) _exit(kNoTerminal);
        int terminal = open(ptsname(master), O_RDWR);
        if (terminal < 0 || ioctl(terminal, TIOCSCTTY, 0) != 0) _exit(kNoTerminal);
        dup2(terminal, STDIN_FILENO);
        (void)!write(master, "k", 1);
        pid_t job = fork();
        if (job == 0) {
            if (background) setpgid(0, 0);  // a group of its own: not the terminal's foreground
            _exit(TerminalConsole().ReadKey(false) == expected ? 0 : 1);
        }
        int status = 0;
        waitpid(job, &status, WUNTRACED);
        if (WIFSTOPPED(status)) {
            kill(job, SIGKILL);
            waitpid(job, &status, 0);
            _exit(kStoppedByTheTerminal);
        }
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 1);
    }
    int status = 0;
    waitpid(session, &status, 0);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

TEST(TerminalConsole, AKeyWaitNeverStopsABackgroundJob) {
    EXPECT_EQ(KeyWaitInNewSession(false, 'k'), 0) << "the foreground reads the typed key";
    EXPECT_EQ(KeyWaitInNewSession(true, ConsoleBackend::kNoKey), 0)
        << "a background job returns at once (3: stopped by its terminal)";
}

// What a child whose standard output is `out` sends there: a block's progress line through the
// console, a mark written straight to the descriptor, then a whole line through the console.
std::string WrittenTo(int out, int readEnd) {
    std::fflush(stdout);  // nothing of ours for the child's stdio to send along
    pid_t child = fork();
    if (child == 0) {
        dup2(out, STDOUT_FILENO);
        TerminalConsole().Write("\r0x2000");
        (void)!write(STDOUT_FILENO, "|", 1);
        TerminalConsole().Write("done\n");
        _exit(0);
    }
    int status = 0;
    waitpid(child, &status, 0);
    close(out);
    std::string text;
    char buffer[256];
    for (ssize_t got; (got = read(readEnd, buffer, sizeof buffer)) > 0;)
        text.append(buffer, static_cast<size_t>(got));
    return text;
}

TEST(TerminalConsole, ABlocksLineShowsAtOnceOnlyWhereAPersonWatches) {
    int pipeEnds[2];
    ASSERT_EQ(pipe(pipeEnds), 0);
    EXPECT_EQ(WrittenTo(pipeEnds[1], pipeEnds[0]), "|\r0x2000done\n")
        << "into a pipe the line waits for the next line end";
    close(pipeEnds[0]);

    int master = posix_openpt(O_RDWR | O_NOCTTY);
    ASSERT_GE(master, 0);
    ASSERT_EQ(grantpt(master), 0);
    ASSERT_EQ(unlockpt(master), 0);
    int terminal = open(ptsname(master), O_RDWR | O_NOCTTY);
    ASSERT_GE(terminal, 0);
    termios raw{};
    tcgetattr(terminal, &raw);
    cfmakeraw(&raw);
    tcsetattr(terminal, TCSANOW, &raw);
    fcntl(master, F_SETFL, O_NONBLOCK);  // read what the terminal holds, then stop
    EXPECT_EQ(WrittenTo(terminal, master), "\r0x2000|done\n") << "on a terminal at once";
    close(master);
}

}  // namespace
