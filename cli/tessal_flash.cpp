// tessal-flash: the firmware update without a window (see flash_command.h).
#include <unistd.h>

#include <iostream>
#include <string>
#include <vector>

#include "backends/meter_backends.h"
#include "cli/flash_command.h"
#include "cli/script_console.h"

namespace {

// A yes/no question on the terminal: a line starting with y or Y is a yes.
bool AskOnTerminal(const std::string& question) {
    std::cerr << question << " [y/N] " << std::flush;
    std::string answer;
    if (!std::getline(std::cin, answer)) return false;
    return !answer.empty() && (answer[0] == 'y' || answer[0] == 'Y');
}

}  // namespace

int main(int argc, char** argv) {
    // Meter backends register before anything opens the meter, as they do for the window.
    RegisterMeterBackends();

    ScriptConsole console(std::cerr, isatty(STDERR_FILENO) != 0);
    SetConsoleBackend(&console);
    SleepLockInPlace sleepLock;

    FlashTerminal terminal{std::cout,
                           std::cerr,
                           isatty(STDOUT_FILENO) != 0,
                           [] { return TerminalColumns(STDOUT_FILENO); },
                           isatty(STDIN_FILENO) != 0,
                           AskOnTerminal};
    std::vector<std::string> args(argv + 1, argv + argc);
    int status = RunFlashTool(args, terminal);
    SetConsoleBackend(nullptr);
    return status;
}
