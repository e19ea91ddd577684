#pragma once
// Console services of the runtime: printf to standard output and the one-key waits.
//
// Contract of a ConsoleBackend:
//  - Write() receives every formatted piece in order. A line is visible once it ends; a piece
//    without a line end (the "\r0x%x" progress line) is visible at once to a person at a
//    terminal, and may wait for the next line end where nobody reads it live.
//  - ReadKey() waits for one key and returns it; when no terminal is attached it returns
//    at once (kNoKey), because a tool started from a desktop menu must never hang there;
//    likewise on a terminal that the process does not own in the foreground (a background job).
#include <string>
#include <string_view>

class ConsoleBackend {
  public:
    static constexpr int kNoKey = -1;
    virtual ~ConsoleBackend() = default;
    virtual void Write(std::string_view text) = 0;
    virtual int ReadKey(bool echo) = 0;
};

// The terminal of the process: standard output, and keys from standard input when it is a tty.
ConsoleBackend& TerminalConsole();

// Replaces the console for the whole process; nullptr brings back the terminal. Tests use it.
void SetConsoleBackend(ConsoleBackend* backend);
ConsoleBackend& CurrentConsole();

namespace crt {
int printf(const char* format, ...) __attribute__((format(printf, 1, 2)));
int _getch();   // one key, no echo
int _getche();  // one key, echoed
}  // namespace crt

// The width in columns of the terminal on `fd` as it is now, or 0 when `fd` is no terminal.
int TerminalColumns(int fd);

// One line on standard error, for what the user of a terminal should know but no window shows.
void PrintError(const std::string& line);
