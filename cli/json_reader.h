#pragma once
// Reads back one line of flat JSON (an object of texts, whole numbers and true/false) the way a
// script would: the run over several meters reads its copies' --json lines with it, and tests
// see what a consumer of --json gets rather than the bytes we wrote.
// Every value comes back as text: numbers and flags as written, texts unescaped (\u00XX as
// the one byte XX). nullopt for anything that is not such an object.
#include <cctype>
#include <map>
#include <optional>
#include <string>

using JsonObject = std::map<std::string, std::string>;

inline std::optional<JsonObject> ReadJsonLine(const std::string& line) {
    size_t at = 0;
    auto blank = [&] {
        while (at < line.size() && std::isspace(static_cast<unsigned char>(line[at]))) ++at;
    };
    auto text = [&]() -> std::optional<std::string> {
        if (at >= line.size() || line[at] != '"') return std::nullopt;
        std::string value;
        for (++at; at < line.size(); ++at) {
            char ch = line[at];
            if (ch == '"') {
                ++at;
                return value;
            }
            if (static_cast<unsigned char>(ch) < 0x20) return std::nullopt;
            if (ch != '\\') {
                value += ch;
                continue;
            }
            if (++at >= line.size()) return std::nullopt;
            switch (line[at]) {
                case 'n':
                    value += '\n';
                    break;
                case 'r':
                    value += '\r';
                    break;
                case 't':
                    value += '\t';
                    break;
                case '"':
                    value += '"';
                    break;
                case '\\':
                    value += '\\';
                    break;
                case '/':
                    value += '/';
                    break;
                case 'u': {
                    if (at + 4 >= line.size()) return std::nullopt;
                    unsigned code = 0;
                    for (size_t i = at + 1; i <= at + 4; ++i) {
                        const int digit = std::isxdigit(static_cast<unsigned char>(line[i]))
                                              ? std::stoi(std::string(1, line[i]), nullptr, 16)
                                              : -1;
                        if (digit < 0) return std::nullopt;
                        code = code * 16 + static_cast<unsigned>(digit);
                    }
                    if (code > 0xFF) return std::nullopt;
                    value += static_cast<char>(code);
                    at += 4;
                    break;
                }
                default:
                    return std::nullopt;
            }
        }
        return std::nullopt;
    };
    JsonObject object;
    blank();
    if (at >= line.size() || line[at++] != '{') return std::nullopt;
    blank();
    if (at < line.size() && line[at] == '}') return object;
    for (;;) {
        blank();
        std::optional<std::string> key = text();
        if (!key) return std::nullopt;
        blank();
        if (at >= line.size() || line[at++] != ':') return std::nullopt;
        blank();
        std::string value;
        if (at < line.size() && line[at] == '"') {
            std::optional<std::string> read = text();
            if (!read) return std::nullopt;
            value = *read;
        } else {
            size_t start = at;
            while (at < line.size() &&
                   (std::isalnum(static_cast<unsigned char>(line[at])) || line[at] == '-'))
                ++at;
            value = line.substr(start, at - start);
            if (value.empty()) return std::nullopt;
        }
        if (!object.emplace(*key, value).second) return std::nullopt;  // a key twice
        blank();
        if (at >= line.size()) return std::nullopt;
        char next = line[at++];
        if (next == '}') break;
        if (next != ',') return std::nullopt;
    }
    blank();
    return at == line.size() ? std::optional<JsonObject>(object) : std::nullopt;
}
