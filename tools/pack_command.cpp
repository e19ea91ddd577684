/*
 * Parses the tessal-pack command line and runs its two commands. RunPackTool picks Build or
 * Inspect by the first word. Build turns each --image FIELDS into an ImageOption with
 * ParseImageOption, reads that image's firmware, builds the images and the package, and runs
 * InspectPackage on the result before anything is written, so a refused package never reaches the
 * disk. Inspect reads a file and prints the same report. Both return the 0/1/2 status given in the
 * usage text.
 */
#include "tools/pack_command.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "link/flash_targets.h"
#include "package/package_format.h"
#include "platform/whole_file.h"
#include "tools/package_report.h"

const char* const kPackToolUsage =
    "usage: tessal-pack build OUT.pak --image FIELDS [--image FIELDS ...]\n"
    "       tessal-pack inspect FILE.pak\n"
    "       tessal-pack --help\n"
    "\n"
    "build    writes a firmware package, one image per --image, in the order given: image 1\n"
    "         for the main controller (mode=2), image 2 for the second controller (mode=0),\n"
    "         then, if wanted, the boot area (mode=3) and the front panel (mode=1). The\n"
    "         firmware is cut into flash blocks with their block headers. Nothing is written\n"
    "         when the updater would refuse the package. OUT.pak is written whole or not at\n"
    "         all (beside it first, then renamed); it must be a regular file, or not exist.\n"
    "inspect  lists the entries, image headers and blocks of a package and every problem\n"
    "         that makes the updater refuse it.\n"
    "\n"
    "FIELDS     comma-separated key=value pairs:\n"
    "           mode=0..3        target of the image (required)\n"
    "           vid=TEXT         USB vendor id as the meter names it, e.g. 0x5453 (required,\n"
    "                            at most 10 bytes)\n"
    "           pid=TEXT         USB product id, e.g. 0x4D31 (required, at most 10 bytes)\n"
    "           version=TEXT     firmware version, a decimal number such as 01.25 (required,\n"
    "                            at most 8 bytes)\n"
    "           firmware=FILE    raw firmware bytes (required)\n"
    "           text=TEXT        the directory entry's text (default: the target's name)\n"
    "\n"
    "exit status: 0 done, 1 the package is refused, 2 usage or file error\n";

namespace {

// Formats a byte value as "0x" and two upper-case hex digits; for example 10 gives "0x0A".
std::string Hex(unsigned byte) {
    char text[8];
    std::snprintf(text, sizeof text, "0x%02X", byte);
    return text;
}

// The exit statuses listed at the end of the usage text.
constexpr int kDone = 0;
constexpr int kRefused = 1;
constexpr int kUsage = 2;

struct FieldLimit {
    const char* key;
    size_t width;
};
// Fields that are checked for their length in bytes and for the mask byte; mode and firmware are
// not text and are not in this table.
constexpr FieldLimit kTextFields[] = {{"vid", 10}, {"pid", 10}, {"version", 8}, {"text", 511}};

bool ParseMode(const std::string& value, int* mode) {
    // Accepts exactly one character; that character minus '0' must be a target that FlashTargetFor
    // knows, so "02" and "" fail.
    if (value.size() != 1 || !FlashTargetFor(value[0] - '0')) return false;
    *mode = value[0] - '0';
    return true;
}

// args[0] is "build" and args[1] is the output path; every later argument must be a pair of
// "--image" and its FIELDS.
int Build(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.size() < 2) {
        err << "tessal-pack build: no output file\n" << kPackToolUsage;
        return kUsage;
    }
    const std::string output = args[1];
    std::vector<PackageEntry> entries;
    for (size_t i = 2; i < args.size(); ++i) {
        // A stray word, or an --image at the end with no FIELDS after it, is a usage error.
        if (args[i] != "--image" || i + 1 >= args.size()) {
            err << "tessal-pack build: expected --image FIELDS, got \"" << args[i] << "\"\n";
            return kUsage;
        }
        ImageOption option;
        std::string error;
        // ++i consumes the FIELDS. A bad field and an unreadable firmware file both exit with
        // status 2, before anything has been built.
        if (!ParseImageOption(args[++i], &option, &error) ||
            !ReadFile(option.firmwarePath, &option.recipe.firmware, &error)) {
            err << "tessal-pack build: " << error << "\n";
            return kUsage;
        }
        entries.push_back({BuildImage(option.recipe), option.text});
    }
    if (entries.empty()) {
        err << "tessal-pack build: no --image given\n";
        return kUsage;
    }
    const Bytes package = BuildPackage(entries);
    // The built bytes go through the same check that the inspect command uses, so build refuses
    // exactly what inspect would report as refused.
    const PackageReport report = InspectPackage(package.data(), package.size());
    if (report.Refused()) {
        err << FormatReport(report) << "tessal-pack build: " << output << " not written\n";
        return kRefused;
    }
    std::string error;
    // A failed write is a file error, status 2, although the package itself passed.
    if (!ReplaceWholeFile(output, package, &error)) {
        err << "tessal-pack build: cannot write " << output << ": " << error << "\n";
        return kUsage;
    }
    // On success the report goes to `out`; a refusal sends it to `err` with the "not written"
    // line.
    out << FormatReport(report);
    return kDone;
}

int Inspect(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    // Exactly one argument after "inspect"; none, or more than one, is a usage error.
    if (args.size() != 2) {
        err << "tessal-pack inspect: expected one package file\n" << kPackToolUsage;
        return kUsage;
    }
    Bytes bytes;
    std::string error;
    if (!ReadFile(args[1], &bytes, &error)) {
        err << "tessal-pack inspect: " << error << "\n";
        return kUsage;
    }
    const PackageReport report = InspectPackage(bytes.data(), bytes.size());
    out << FormatReport(report);
    // The report is printed in both cases; only the exit status tells a refused package from one
    // that passed.
    return report.Refused() ? kRefused : kDone;
}

}  // namespace

// Checks run in this order: pair syntax and repeats, unknown keys, required keys, text widths and
// the mask byte, mode, and an empty firmware path; the first failure sets `error`. `option` is
// written only on success, because the result is built in a local first.
bool ParseImageOption(const std::string& recipe, ImageOption* option, std::string* error) {
    std::map<std::string, std::string> fields;
    std::stringstream pairs(recipe);
    std::string pair;
    // Commas always split, so a value can't hold one; an empty pair between two commas fails as
    // "not key=value", and an empty recipe fails later as "mode= missing".
    while (std::getline(pairs, pair, ',')) {
        // Only the first '=' splits, so a value may itself contain '='.
        const size_t equals = pair.find('=');
        if (equals == std::string::npos) {
            *error = "\"" + pair + "\" is not key=value";
            return false;
        }
        const std::string key = pair.substr(0, equals);
        // emplace leaves the first value in place and reports false for a repeated key.
        if (!fields.emplace(key, pair.substr(equals + 1)).second) {
            *error = key + " given twice";
            return false;
        }
    }
    // The map keeps its keys in sorted order, so of several unknown keys the alphabetically first
    // one is reported.
    for (const auto& [key, value] : fields) {
        if (key != "mode" && key != "vid" && key != "pid" && key != "version" &&
            key != "firmware" && key != "text") {
            *error = "unknown key \"" + key + "\"";
            return false;
        }
    }
    for (const char* key : {"mode", "vid", "pid", "version", "firmware"}) {
        if (!fields.count(key)) {
            *error = std::string(key) + "= missing";
            return false;
        }
    }
    for (const FieldLimit& limit : kTextFields) {
        auto field = fields.find(limit.key);
        if (field == fields.end()) continue;
        // Widths are counted in bytes, so a multi-byte UTF-8 text reaches the limit sooner than
        // its character count suggests.
        if (field->second.size() > limit.width) {
            *error =
                std::string(limit.key) + " longer than " + std::to_string(limit.width) + " bytes";
            return false;
        }
        // The header scrambles by XOR with its mask and stores a result of zero as zero: the
        // mask byte itself would come back as a NUL.
        if (field->second.find(static_cast<char>(pak::kHeaderMask)) != std::string::npos) {
            *error = std::string(limit.key) + " holds the byte " + Hex(pak::kHeaderMask) +
                     ", which a header can't carry";
            return false;
        }
    }
    ImageOption parsed;
    // Both keys are known to be present here, so operator[] adds no empty entries.
    if (!ParseMode(fields["mode"], &parsed.recipe.targetMode)) {
        *error = "mode must be 0, 1, 2 or 3";
        return false;
    }
    // Catches "firmware=" given with an empty value.
    if (fields["firmware"].empty()) {
        *error = "firmware= names no file";
        return false;
    }
    parsed.recipe.vid = fields["vid"];
    parsed.recipe.pid = fields["pid"];
    parsed.recipe.version = fields["version"];
    parsed.firmwarePath = fields["firmware"];
    // Without text=, the entry's text is the target's name for that mode.
    parsed.text = fields.count("text") ? fields["text"] : TargetName(parsed.recipe.targetMode);
    *option = std::move(parsed);
    return true;
}

// args holds the words after the program name; help goes to `out` with status 0, while a missing
// or unknown command prints the usage to `err` with status 2.
int RunPackTool(const std::vector<std::string>& args, std::ostream& out, std::ostream& err) {
    if (args.empty()) {
        err << kPackToolUsage;
        return kUsage;
    }
    if (args[0] == "--help" || args[0] == "-h" || args[0] == "help") {
        out << kPackToolUsage;
        return kDone;
    }
    if (args[0] == "build") return Build(args, out, err);
    if (args[0] == "inspect") return Inspect(args, out, err);
    err << "tessal-pack: unknown command \"" << args[0] << "\"\n" << kPackToolUsage;
    return kUsage;
}
