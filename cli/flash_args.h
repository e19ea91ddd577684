#pragma once
// The command line of tessal-flash:
//
//   tessal-flash list [--json] [--record FILE]
//   tessal-flash update PACKAGE [--meter SERIAL]... [--all] [--yes] [--json]
//                       [--record FILE]
//   tessal-flash watch PACKAGE [--yes] [--json] [--record FILE]
//   tessal-flash --help
//
// Pure: the arguments in, the command or a sentence saying what is wrong out.
#include <optional>
#include <string>
#include <vector>

struct FlashArgs {
    enum class Command { kHelp, kList, kUpdate, kWatch };
    Command command = Command::kHelp;
    std::string package;              // update, watch: the package file
    std::vector<std::string> meters;  // update: the serial numbers given, in their order
    bool all = false;                 // update: every meter on the bus
    bool yes = false;                 // update, watch: no confirmation asked
    bool json = false;                // one JSON object per line on standard output
    std::string record;  // where the exchanges with the meter are recorded; empty: not asked
};

// One meter chosen by serial number (or the only one on the bus): the single update. Several
// given, or --all: the run over several meters (bench_command.h).
inline bool SeveralMeters(const FlashArgs& args) {
    return args.all || args.meters.size() > 1;
}

std::optional<FlashArgs> ParseFlashArgs(const std::vector<std::string>& args, std::string* error);

extern const char* const kFlashUsage;
