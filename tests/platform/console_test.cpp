// The terminal's key wait as a person meets it: started in the foreground the tool waits for a
// key; started as a background job (`Tessal_update &`) it must not be stopped by its terminal
// (SIGTTIN, SIGTTOU) and never show its window, so the wait returns at once.
#include "platform/console.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/ioctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <csignal>
#include <cstdlib>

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

}  // namespace
