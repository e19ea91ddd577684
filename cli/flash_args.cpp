#include "cli/flash_args.h"

const char* const kFlashUsage =
    "usage: tessal-flash list [--json] [--record FILE]\n"
    "       tessal-flash update PACKAGE [--meter SERIAL] [--yes] [--json] [--record FILE]\n"
    "       tessal-flash --help\n"
    "exit status: 0 updated, 1 update failed (the meter may need the update again),\n"
    "             2 refused before the meter was written, 3 no meter or meter in use;\n"
    "             4 a replayed recording differed from the run;\n"
    "             128+N when signal N came while the meter was written (held until the end)\n";

namespace {

bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// One option of "update" or "list" at args[*i]; moves *i past what it took.
bool TakeOption(const std::vector<std::string>& args, size_t* i, FlashArgs* parsed,
                std::string* error) {
    const std::string& arg = args[*i];
    const bool update = parsed->command == FlashArgs::Command::kUpdate;
    auto once = [&](bool* flag) {
        if (*flag) return Fail(error, arg + " given twice");
        *flag = true;
        return true;
    };
    if (arg == "--json") return once(&parsed->json);
    if (update && (arg == "--yes" || arg == "-y")) return once(&parsed->yes);
    if (arg == "--record" || arg.rfind("--record=", 0) == 0) {
        if (!parsed->record.empty()) return Fail(error, "--record given twice");
        std::string file =
            arg == "--record" ? (*i + 1 < args.size() ? args[++*i] : "") : arg.substr(9);
        if (file.empty() || file[0] == '-') return Fail(error, "--record needs a FILE");
        parsed->record = file;
        return true;
    }
    if (update && (arg == "--meter" || arg.rfind("--meter=", 0) == 0)) {
        if (!parsed->meter.empty()) return Fail(error, "--meter given twice");
        std::string serial;
        if (arg == "--meter") {
            if (*i + 1 >= args.size()) return Fail(error, "--meter needs a serial number");
            serial = args[++*i];
        } else {
            serial = arg.substr(8);
        }
        if (serial.empty() || serial[0] == '-') return Fail(error, "--meter needs a serial number");
        parsed->meter = serial;
        return true;
    }
    return Fail(error, "unknown option " + arg);
}

}  // namespace

std::optional<FlashArgs> ParseFlashArgs(const std::vector<std::string>& args, std::string* error) {
    FlashArgs parsed;
    if (args.empty()) {
        *error = "no command";
        return std::nullopt;
    }
    const std::string& command = args[0];
    if (command == "--help" || command == "-h" || command == "help") {
        if (args.size() > 1) {
            *error = "--help takes nothing more";
            return std::nullopt;
        }
        return parsed;
    }
    if (command == "list") {
        parsed.command = FlashArgs::Command::kList;
    } else if (command == "update") {
        parsed.command = FlashArgs::Command::kUpdate;
    } else {
        *error = "unknown command " + command;
        return std::nullopt;
    }

    // "update --help" asks for the usage wherever it stands, whatever else is given.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--help" || args[i] == "-h") return FlashArgs{};

    bool havePackage = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        if (arg.size() > 1 && arg[0] == '-') {
            if (!TakeOption(args, &i, &parsed, error)) return std::nullopt;
        } else if (parsed.command == FlashArgs::Command::kUpdate && !havePackage) {
            parsed.package = arg;
            havePackage = true;
        } else {
            *error = "unexpected " + arg;
            return std::nullopt;
        }
    }
    if (parsed.command == FlashArgs::Command::kUpdate && !havePackage) {
        *error = "update needs a PACKAGE";
        return std::nullopt;
    }
    return parsed;
}
