/*
 * Parses scenario text line by line into one MeterSettings per meter, in file order. Each line
 * loses its '#' comment and surrounding blanks. What remains is either a "[meter]" header, which
 * opens a new meter, or a "key = value" setting applied to the last meter, checked by the helpers
 * above or by ParseFault. The first error stops parsing and is reported with its line number. Once
 * the whole text has passed, serials are compared across meters.
 */
#include "sim/scenario.h"

#include <sstream>

namespace {

// Trims spaces, tabs and the '\r' that a CRLF line ending leaves; an all-blank text becomes empty.
std::string Trim(const std::string& text) {
    size_t first = text.find_first_not_of(" \t\r");
    if (first == std::string::npos) return "";
    size_t last = text.find_last_not_of(" \t\r");
    return text.substr(first, last - first + 1);
}

// Decodes the escapes allowed in normal_reply and update_reply, where \0 puts a real NUL byte into
// the string. A backslash at the very end, or before any other character, fails.
bool Unescape(const std::string& text, std::string* out) {
    out->clear();
    for (size_t i = 0; i < text.size(); ++i) {
        if (text[i] != '\\') {
            *out += text[i];
            continue;
        }
        if (++i == text.size()) return false;
        switch (text[i]) {
            case 'n':
                *out += '\n';
                break;
            case 'r':
                *out += '\r';
                break;
            case 't':
                *out += '\t';
                break;
            case '0':
                *out += '\0';
                break;
            case '\\':
                *out += '\\';
                break;
            case 'x': {
                // substr clips at the end of the text, so fewer than two characters left fails the
                // size test; a \x4 at the end is refused.
                std::string hex = text.substr(i + 1, 2);
                if (hex.size() != 2 ||
                    hex.find_first_not_of("0123456789abcdefABCDEF") != std::string::npos)
                    return false;
                *out += static_cast<char>(std::stoi(hex, nullptr, 16));
                // Skips the two digits; the loop's ++i then steps past the second one.
                i += 2;
                break;
            }
            default:
                return false;
        }
    }
    return true;
}

// A 0x or 0X prefix is accepted only in base 16. At most 8 digits keeps the value within 32 bits
// before the limit test, e.g. "0x10000" parses to 65536 and then fails a 0xFFFF limit.
bool ParseUnsigned(const std::string& text, int base, uint32_t limit, uint32_t* value) {
    std::string digits = text;
    if (base == 16 && (digits.rfind("0x", 0) == 0 || digits.rfind("0X", 0) == 0))
        digits = digits.substr(2);
    const char* allowed = base == 16 ? "0123456789abcdefABCDEF" : "0123456789";
    if (digits.empty() || digits.size() > 8 ||
        digits.find_first_not_of(allowed) != std::string::npos)
        return false;
    unsigned long parsed = std::stoul(digits, nullptr, base);
    if (parsed > limit) return false;
    *value = static_cast<uint32_t>(parsed);
    return true;
}

}  // namespace

std::optional<std::vector<MeterSettings>> ParseScenario(const std::string& text,
                                                        std::string* error) {
    std::vector<MeterSettings> meters;
    bool sections = false;
    std::istringstream lines(text);
    std::string line;
    // number counts every line, including blank and comment lines, so error messages match the
    // file's line numbers.
    for (int number = 1; std::getline(lines, line); ++number) {
        // Everything from the first '#' is dropped, even inside a value, so no value can hold a
        // literal '#'.
        std::string content = Trim(
            line.substr(0, line.find('#') == std::string::npos ? line.size() : line.find('#')));
        if (content.empty()) continue;
        auto fail = [&](const std::string& why) {
            *error = "line " + std::to_string(number) + ": " + why;
            return std::nullopt;
        };
        if (content.front() == '[') {
            if (content != "[meter]") return fail("unknown section \"" + content + "\"");
            // A "[meter]" that comes after settings already made an implicit meter means the file
            // mixed both forms. A file of settings with no section at all stays one meter.
            if (!meters.empty() && !sections)
                return fail("settings above the first [meter] belong to no meter");
            sections = true;
            meters.emplace_back();
            continue;
        }
        // Without sections, the first setting creates the single meter.
        if (meters.empty()) meters.emplace_back();
        MeterSettings& settings = meters.back();
        size_t eq = content.find('=');
        if (eq == std::string::npos) return fail("expected \"key = value\"");
        std::string key = Trim(content.substr(0, eq));
        std::string value = Trim(content.substr(eq + 1));
        uint32_t number32 = 0;
        std::string unescaped;
        // A key given twice keeps its last value, except fault, which accumulates.
        if (key == "vid" || key == "pid" || key == "update_pid") {
            // Base 16, so "5453" and "0x5453" both give 0x5453.
            if (!ParseUnsigned(value, 16, 0xFFFF, &number32))
                return fail(key + " must be a 16-bit hex number");
            (key == "vid"   ? settings.vid
             : key == "pid" ? settings.pid
                            : settings.updatePid) = static_cast<uint16_t>(number32);
        } else if (key == "manufacturer" || key == "model" || key == "serial" || key == "version") {
            // Commas separate the fields of the built identify reply, so none may appear inside a
            // field. A ':' in the serial would likewise run into the "::" separators of the
            // resource name.
            if (value.empty() || value.find(',') != std::string::npos)
                return fail(key + " must be a non-empty text without commas");
            if (key == "serial" && value.find(':') != std::string::npos)
                return fail("serial must not hold ':'");
            (key == "manufacturer" ? settings.manufacturer
             : key == "model"      ? settings.model
             : key == "serial"     ? settings.serial
                                   : settings.version) = value;
        } else if (key == "mode") {
            if (value != "normal" && value != "update")
                return fail("mode must be normal or update");
            settings.startInUpdateMode = value == "update";
        } else if (key == "normal_reply" || key == "update_reply") {
            // An escape error stops parsing with the field unchanged. A value that unescapes to
            // empty keeps the reply built from the fields.
            if (!Unescape(value, &unescaped)) return fail("bad escape in " + key);
            (key == "normal_reply" ? settings.normalReply : settings.updateReply) = unescaped;
        } else if (key == "switch_ms" || key == "erase_ms" || key == "block_ms" ||
                   key == "arrive_ms") {
            // Decimal only, from 0 to 600000 ms; the key picks which of the four fields is set.
            if (!ParseUnsigned(value, 10, 600000, &number32))
                return fail(key + " must be 0..600000");
            (key == "switch_ms"   ? settings.switchMs
             : key == "erase_ms"  ? settings.eraseMs
             : key == "arrive_ms" ? settings.arriveMs
                                  : settings.blockMs) = number32;
        } else if (key == "fault") {
            std::string why;
            std::optional<Fault> fault = ParseFault(value, &why);
            if (!fault) return fail(why);
            // Faults keep file order, which is the order FindFault and FindIdentifyFault search
            // them.
            settings.faults.push_back(*fault);
        } else if (key == "flash_out") {
            if (value.empty()) return fail("flash_out needs a path");
            settings.flashOutput = value;
        } else {
            return fail("unknown setting \"" + key + "\"");
        }
    }
    // An empty or comments-only file still yields one meter with default settings.
    if (meters.empty()) meters.emplace_back();
    // A bus names its instruments by serial; two meters sharing one could not be told apart.
    for (size_t i = 0; i < meters.size(); ++i)
        for (size_t j = 0; j < i; ++j)
            if (meters[i].serial == meters[j].serial) {
                *error = "meter " + std::to_string(i + 1) + ": serial " + meters[i].serial +
                         " is already meter " + std::to_string(j + 1) + "'s";
                return std::nullopt;
            }
    return meters;
}
