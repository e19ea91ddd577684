/*
 * Parses the arguments after the program name into FlashArgs. The first argument names the command
 * (list, update, watch, or a help form), and the rest are options handed to TakeOption plus, for
 * update and watch, one PACKAGE. Any error gives nullopt with a message in *error; kFlashUsage is
 * the usage text for the same grammar and exit statuses.
 */
#include "cli/flash_args.h"

const char* const kFlashUsage =
    "usage: tessal-flash list [--json] [--record FILE]\n"
    "       tessal-flash update PACKAGE [--meter SERIAL]... [--all] [--yes] [--json]\n"
    "                           [--record FILE]\n"
    "       tessal-flash watch PACKAGE [--yes] [--json] [--record FILE]\n"
    "       tessal-flash --help\n"
    "several meters (--all, --meter given more than once) are updated at the same time;\n"
    "watch updates each meter plugged in that needs the package, until Ctrl-C\n"
    "exit status: 0 updated, 1 update failed (the meter may need the update again),\n"
    "             2 refused before the meter was written, 3 no meter or meter in use;\n"
    "             4 a replayed recording differed from the run;\n"
    "             128+N when signal N came while the meter was written (held until the end)\n";

namespace {

// Sets the message and returns false, so callers can return its result directly.
bool Fail(std::string* error, std::string text) {
    *error = std::move(text);
    return false;
}

// One option of "update" or "list" at args[*i]; moves *i past what it took.
bool TakeOption(const std::vector<std::string>& args, size_t* i, FlashArgs* parsed,
                std::string* error) {
    const std::string& arg = args[*i];
    const bool update = parsed->command == FlashArgs::Command::kUpdate;
    const bool watch = parsed->command == FlashArgs::Command::kWatch;
    // Each flag may be given once; a repeat is an error, not ignored.
    auto once = [&](bool* flag) {
        if (*flag) return Fail(error, arg + " given twice");
        *flag = true;
        return true;
    };
    // --json is taken by every command, --yes and -y by update and watch, and --all by update
    // only; an option the command does not take falls through to the unknown-option error.
    if (arg == "--json") return once(&parsed->json);
    if ((update || watch) && (arg == "--yes" || arg == "-y")) return once(&parsed->yes);
    if (update && arg == "--all") return once(&parsed->all);
    if (arg == "--record" || arg.rfind("--record=", 0) == 0) {
        if (!parsed->record.empty()) return Fail(error, "--record given twice");
        std::string file =
            arg == "--record" ? (*i + 1 < args.size() ? args[++*i] : "") : arg.substr(9);
        if (file.empty() || file[0] == '-') return Fail(error, "--record needs a FILE");
        parsed->record = file;
        return true;
    }
    if (update && (arg == "--meter" || arg.rfind("--meter=", 0) == 0)) {
        std::string serial;
        if (arg == "--meter") {
            if (*i + 1 >= args.size()) return Fail(error, "--meter needs a serial number");
            serial = args[++*i];
        } else {
            // "--meter=" is 8 characters; serials must be distinct, and they are kept in the order
            // first given.
            serial = arg.substr(8);
        }
        if (serial.empty() || serial[0] == '-') return Fail(error, "--meter needs a serial number");
        for (const std::string& given : parsed->meters)
            if (given == serial) return Fail(error, "--meter " + serial + " given twice");
        parsed->meters.push_back(serial);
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
    } else if (command == "watch") {
        parsed.command = FlashArgs::Command::kWatch;
    } else {
        *error = "unknown command " + command;
        return std::nullopt;
    }

    const bool takesPackage = parsed.command != FlashArgs::Command::kList;
    // "update --help" asks for the usage wherever it stands, whatever else is given.
    for (size_t i = 1; i < args.size(); ++i)
        if (args[i] == "--help" || args[i] == "-h") return FlashArgs{};

    bool havePackage = false;
    for (size_t i = 1; i < args.size(); ++i) {
        const std::string& arg = args[i];
        // A lone "-" is not an option: it is taken as the PACKAGE.
        if (arg.size() > 1 && arg[0] == '-') {
            if (!TakeOption(args, &i, &parsed, error)) return std::nullopt;
        } else if (takesPackage && !havePackage) {
            parsed.package = arg;
            havePackage = true;
        } else {
            *error = "unexpected " + arg;
            return std::nullopt;
        }
    }
    if (takesPackage && !havePackage) {
        *error = command + " needs a PACKAGE";
        return std::nullopt;
    }
    if (parsed.all && !parsed.meters.empty()) {
        *error = "--all and --meter choose the meters two ways; give one of them";
        return std::nullopt;
    }
    return parsed;
}
