#include "platform/console.h"

#include <poll.h>
#include <sys/ioctl.h>
#include <termios.h>
#include <unistd.h>

#include <cerrno>
#include <cstdarg>
#include <cstdio>
#include <string>

#include "platform/vformat.h"
#include "platform/window_services.h"

namespace {

// Whether a key can be read: a wait that the process is asked to end during gives up, since
// the person may be gone (a poll, unlike a read, is never restarted after a signal).
bool WaitForKey() {
    pollfd in = {STDIN_FILENO, POLLIN, 0};
    for (;;) {
        if (poll(&in, 1, -1) > 0) return true;
        if (errno != EINTR || NobodyToAnswer()) return false;
    }
}

class Terminal final : public ConsoleBackend {
  public:
    // A person at a terminal watches the progress line being rewritten, so every piece goes
    // out at once. Into a pipe or a file nobody reads the line live: whole lines go out as
    // they end and the progress line of every block waits in the buffer for the next of them,
    // instead of costing a write of its own per block.
    void Write(std::string_view text) override {
        std::fwrite(text.data(), 1, text.size(), stdout);
        if (live_ || text.find('\n') != std::string_view::npos) std::fflush(stdout);
    }

    int ReadKey(bool echo) override {
        std::fflush(stdout);  // the question above the wait
        if (!isatty(STDIN_FILENO) || NobodyToAnswer()) return kNoKey;
        // A background job that touches its terminal is stopped by it (SIGTTIN, SIGTTOU) until
        // someone brings it to the foreground: as good as hanging with no window shown.
        if (tcgetpgrp(STDIN_FILENO) != getpgrp()) return kNoKey;
        termios saved{};
        if (tcgetattr(STDIN_FILENO, &saved) != 0) return kNoKey;
        termios raw = saved;
        raw.c_lflag &= static_cast<tcflag_t>(~(ICANON | ECHO));
        raw.c_cc[VMIN] = 1;
        raw.c_cc[VTIME] = 0;
        tcsetattr(STDIN_FILENO, TCSANOW, &raw);
        unsigned char key = 0;
        ssize_t got = WaitForKey() ? read(STDIN_FILENO, &key, 1) : -1;
        tcsetattr(STDIN_FILENO, TCSANOW, &saved);
        if (got != 1) return kNoKey;
        if (echo) Write(std::string_view(reinterpret_cast<const char*>(&key), 1));
        return key;
    }

  private:
    const bool live_ = isatty(STDOUT_FILENO) == 1;
};

ConsoleBackend* s_console = nullptr;

}  // namespace

ConsoleBackend& TerminalConsole() {
    static Terminal terminal;
    return terminal;
}

void SetConsoleBackend(ConsoleBackend* backend) {
    s_console = backend;
}

ConsoleBackend& CurrentConsole() {
    return s_console ? *s_console : TerminalConsole();
}

namespace crt {

int printf(const char* format, ...) {
    va_list args;
    va_start(args, format);
    std::string out = VFormat(format, args);
    va_end(args);
    CurrentConsole().Write(out);
    return static_cast<int>(out.size());
}

int _getch() {
    return CurrentConsole().ReadKey(false);
}
int _getche() {
    return CurrentConsole().ReadKey(true);
}

}  // namespace crt

void PrintError(const std::string& line) {
    std::fflush(stdout);  // what the console holds back came first
    std::fprintf(stderr, "%s\n", line.c_str());
}

int TerminalColumns(int fd) {
    winsize size{};
    if (ioctl(fd, TIOCGWINSZ, &size) != 0) return 0;
    return size.ws_col;
}
