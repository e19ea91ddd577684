#pragma once
// The command line of tessal-flash:
//
//   tessal-flash list [--json] [--record FILE]
//   tessal-flash update PACKAGE [--meter SERIAL] [--yes] [--json] [--record FILE]
//   tessal-flash --help
//
// Pure: the arguments in, the command or a sentence saying what is wrong out.
#include <optional>
#include <string>
#include <vector>

struct FlashArgs {
    enum class Command { kHelp, kList, kUpdate };
    Command command = Command::kHelp;
    std::string package;  // update: the package file
    std::string meter;    // update: the serial number of the meter to update; empty: not given
    bool yes = false;     // update: no confirmation asked
    bool json = false;    // one JSON object per line on standard output
    std::string record;   // where the exchanges with the meter are recorded; empty: not asked
};

std::optional<FlashArgs> ParseFlashArgs(const std::vector<std::string>& args, std::string* error);

extern const char* const kFlashUsage;
