/*
 * Writes and reads the recording text. RecordingHead, RecordingLine and RecordingEnd turn the
 * choices and each RecordedEvent into lines. ParseRecording reverses them: it cuts the text into
 * lines, splits each line into words and quoted texts (Tokens), checks the head lines, and hands
 * each numbered line's tokens after its time to ParseEvent. Quoted and Tokens are inverses for
 * bytes, and StatusText and ParseStatus are inverses for statuses. Both pairs share kStatusNames,
 * so every ViStatus round-trips. No state is kept between calls.
 */
#include "platform/visa/recording_format.h"

#include <charconv>
#include <cstdio>

namespace {

// ParseRecording requires the text to begin with this word followed by a space, before it looks at
// any line.
constexpr const char* kMagic = "tessal-recording";

struct StatusName {
    ViStatus status;
    const char* name;
};
// Read in both directions, first match wins. A status missing here is written in hex instead, so
// the table only makes lines more readable and never limits which statuses a recording holds.
constexpr StatusName kStatusNames[] = {
    {VI_SUCCESS, "ok"},
    {VI_SUCCESS_MAX_CNT, "max_cnt"},
    {VI_ERROR_TMO, "tmo"},
    {VI_ERROR_CONN_LOST, "conn_lost"},
    {VI_ERROR_RSRC_NFOUND, "rsrc_nfound"},
    {VI_ERROR_RSRC_BUSY, "rsrc_busy"},
    {VI_ERROR_RSRC_LOCKED, "rsrc_locked"},
    {VI_ERROR_IO, "io"},
    {VI_ERROR_SYSTEM_ERROR, "system_error"},
};

std::string StatusText(ViStatus status) {
    for (const StatusName& known : kStatusNames)
        if (known.status == status) return known.name;
    // Ten characters plus the terminator: a status of -1 is cast to 4294967295 and becomes
    // "0xFFFFFFFF".
    char text[16];
    std::snprintf(text, sizeof text, "0x%08X", static_cast<uint32_t>(status));
    return text;
}

template <typename Number>
bool ParseNumber(std::string_view text, Number* value, int base = 10) {
    if (text.empty()) return false;
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), *value, base);
    return error == std::errc() && end == text.data() + text.size();
}

// Names are tried first; anything else must be exactly "0x" and eight hex digits of either case.
// The prefix is cut off because from_chars does not accept it.
bool ParseStatus(std::string_view text, ViStatus* status) {
    for (const StatusName& known : kStatusNames) {
        if (text == known.name) {
            *status = known.status;
            return true;
        }
    }
    uint32_t value = 0;
    if (text.size() != 10 || text.substr(0, 2) != "0x" || !ParseNumber(text.substr(2), &value, 16))
        return false;
    *status = static_cast<ViStatus>(value);
    return true;
}

// The inverse of Tokens' quoted form. Any byte outside printable ASCII that has no short escape
// becomes \x and two lowercase digits, e.g. byte 1 becomes "\x01" (hex[8] holds its four
// characters and the terminator).
std::string Quoted(std::string_view bytes) {
    std::string text = "\"";
    for (unsigned char c : bytes) {
        switch (c) {
            case '\n':
                text += "\\n";
                break;
            case '\r':
                text += "\\r";
                break;
            case '\t':
                text += "\\t";
                break;
            case '\\':
                text += "\\\\";
                break;
            case '"':
                text += "\\\"";
                break;
            default:
                if (c >= 0x20 && c < 0x7F) {
                    text += static_cast<char>(c);
                } else {
                    char hex[8];
                    std::snprintf(hex, sizeof hex, "\\x%02x", c);
                    text += hex;
                }
        }
    }
    return text + "\"";
}

// The k of c<k> must be above zero for ConnectionAt to read it back.
std::string Connection(int k) {
    return "c" + std::to_string(k);
}

// The quoted flag is what lets a quoted "->" or "end" be data: Word, NumberAt, StatusAt and
// ConnectionAt all reject quoted tokens.
struct Token {
    std::string text;
    bool quoted = false;
};

// -1 marks a character that is no hex digit; both cases are accepted here, and IsDigest narrows
// that to lowercase.
int HexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// The words and quoted texts of one line.
bool Tokens(std::string_view line, std::vector<Token>* tokens, std::string* error) {
    // Spaces separate tokens and runs of them collapse. A word runs to the next space, so a '"'
    // inside a word stays part of it. A pair of quotes with nothing between them gives an empty
    // quoted token.
    size_t i = 0;
    while (i < line.size()) {
        if (line[i] == ' ') {
            ++i;
            continue;
        }
        Token token;
        if (line[i] != '"') {
            while (i < line.size() && line[i] != ' ') token.text += line[i++];
            tokens->push_back(std::move(token));
            continue;
        }
        token.quoted = true;
        ++i;
        for (;;) {
            if (i >= line.size()) {
                *error = "a quoted text has no end";
                return false;
            }
            char c = line[i++];
            if (c == '"') break;
            if (c != '\\') {
                token.text += c;
                continue;
            }
            // A backslash as the last character leaves the quoted text open, so it is reported as
            // having no end.
            if (i >= line.size()) {
                *error = "a quoted text has no end";
                return false;
            }
            char escape = line[i++];
            switch (escape) {
                case 'n':
                    token.text += '\n';
                    break;
                case 'r':
                    token.text += '\r';
                    break;
                case 't':
                    token.text += '\t';
                    break;
                case '\\':
                case '"':
                    token.text += escape;
                    break;
                case 'x': {
                    // Both digits are bounds-checked before they are read. "\x1f" gives 1*16+15 =
                    // 31; "\x4" at the end of a line fails.
                    int high = i < line.size() ? HexDigit(line[i]) : -1;
                    int low = i + 1 < line.size() ? HexDigit(line[i + 1]) : -1;
                    if (high < 0 || low < 0) {
                        *error = "\\x needs two hex digits";
                        return false;
                    }
                    token.text += static_cast<char>(high * 16 + low);
                    i += 2;
                    break;
                }
                // Only the escapes Quoted writes are accepted.
                default:
                    *error = std::string("unknown escape \\") + escape;
                    return false;
            }
        }
        tokens->push_back(std::move(token));
    }
    return true;
}

bool Word(const std::vector<Token>& tokens, size_t i, std::string_view word) {
    return i < tokens.size() && !tokens[i].quoted && tokens[i].text == word;
}

// Rejects "c", "c0" and "c-1" (the int parse takes the minus sign, then k > 0 fails); "c12" gives
// 12.
bool ConnectionAt(const std::vector<Token>& tokens, size_t i, int* k) {
    return i < tokens.size() && !tokens[i].quoted && tokens[i].text.size() > 1 &&
           tokens[i].text[0] == 'c' && ParseNumber(std::string_view(tokens[i].text).substr(1), k) &&
           *k > 0;
}

bool NumberAt(const std::vector<Token>& tokens, size_t i, uint32_t* value) {
    return i < tokens.size() && !tokens[i].quoted && ParseNumber(tokens[i].text, value);
}

bool StatusAt(const std::vector<Token>& tokens, size_t i, ViStatus* status) {
    return i < tokens.size() && !tokens[i].quoted && ParseStatus(tokens[i].text, status);
}

// Only lowercase hex of exactly 64 characters counts, so an uppercase digest makes the write line
// invalid.
bool IsDigest(std::string_view text) {
    if (text.size() != 64) return false;
    for (char c : text)
        if (HexDigit(c) < 0 || (c >= 'A' && c <= 'F')) return false;
    return true;
}

// The event of the tokens after "<n> +<ms>"; false when they are no event.
bool ParseEvent(const std::vector<Token>& t, RecordedEvent* event) {
    using Kind = RecordedEvent::Kind;
    // "list ->" with no names is a valid, empty list; every name after the arrow must be quoted.
    if (Word(t, 0, "list")) {
        event->kind = Kind::kList;
        if (!Word(t, 1, "->")) return false;
        for (size_t i = 2; i < t.size(); ++i) {
            if (!t[i].quoted) return false;
            event->names.push_back(t[i].text);
        }
        return true;
    }
    if (Word(t, 0, "open")) {
        event->kind = Kind::kOpen;
        // A refused open has exactly four tokens and keeps connection 0; a successful one needs a
        // fifth token, c<k>.
        if (t.size() < 4 || !t[1].quoted || !Word(t, 2, "->") || !StatusAt(t, 3, &event->status))
            return false;
        event->name = t[1].text;
        if (event->status != VI_SUCCESS) return t.size() == 4;
        return t.size() == 5 && ConnectionAt(t, 4, &event->connection);
    }
    // Every other event starts with its connection and then an unquoted call word.
    if (!ConnectionAt(t, 0, &event->connection) || t.size() < 2 || t[1].quoted) return false;
    const std::string& call = t[1].text;
    if (call == "timeout") {
        event->kind = Kind::kTimeout;
        return t.size() == 3 && NumberAt(t, 2, &event->count);
    }
    if (call == "lock") {
        event->kind = Kind::kLock;
        return t.size() == 3 && NumberAt(t, 2, &event->count);
    }
    if (call == "unlock" || call == "close") {
        event->kind = call == "unlock" ? Kind::kUnlock : Kind::kClose;
        return t.size() == 2;
    }
    // The bytes read may not exceed the count asked, e.g. `c1 read 4 -> ok "abcde"` is rejected.
    // This is what lets ReplayConnection copy them into the caller's buffer of count bytes.
    if (call == "read") {
        event->kind = Kind::kRead;
        if (t.size() != 6 || !NumberAt(t, 2, &event->count) || !Word(t, 3, "->") ||
            !StatusAt(t, 4, &event->status) || !t[5].quoted)
            return false;
        event->bytes = t[5].text;
        return event->bytes.size() <= event->count;
    }
    if (call != "write") return false;
    event->kind = Kind::kWrite;
    // Two forms. `c1 write "*IDN?\n" -> ok 6` has six tokens with the arrow at 3, and its count is
    // taken from the text. The hashed form `c1 write #1024 sha256:<hex> -> ok 1024` has seven
    // tokens with the arrow at 4.
    size_t arrow = 3;
    if (t.size() > 2 && t[2].quoted) {
        event->bytes = t[2].text;
        event->count = static_cast<uint32_t>(event->bytes.size());
    } else {
        const std::string& length = t.size() > 2 ? t[2].text : std::string();
        const std::string& hash = t.size() > 3 ? t[3].text : std::string();
        // With three tokens or fewer, hash is empty and the rfind test fails before t[3] is
        // reached, so that test must stay ahead of t[3].quoted.
        if (length.empty() || length[0] != '#' ||
            !ParseNumber(std::string_view(length).substr(1), &event->count) ||
            hash.rfind("sha256:", 0) != 0 || !IsDigest(std::string_view(hash).substr(7)) ||
            t[3].quoted)
            return false;
        event->digest = hash.substr(7);
        arrow = 4;
    }
    return t.size() == arrow + 3 && Word(t, arrow, "->") &&
           StatusAt(t, arrow + 1, &event->status) && NumberAt(t, arrow + 2, &event->done);
}

}  // namespace

// Decides between a quoted write and a hashed one. Tab, CR and LF pass, while every other control
// byte or any byte of 0x7F and above makes the bytes binary.
bool IsText(std::string_view bytes) {
    for (unsigned char c : bytes)
        if ((c < 0x20 || c >= 0x7F) && c != '\n' && c != '\r' && c != '\t') return false;
    return true;
}

std::string RecordingHead(bool blocksWhole, bool serialsHidden) {
    // The parser checks this first line by its prefix and format number only. The note lines below
    // start with '#' and are skipped when read back.
    std::string head = std::string(kMagic) + " " + std::to_string(kRecordingFormat) + "\n";
    head +=
        "# Tessal_update's exchanges with the meter, one a line: number, milliseconds since the\n"
        "# line before, call, what went to the meter, and after \"->\" what came back.\n";
    head += blocksWhole ? "blocks whole\n" : "blocks hashed\n";
    head += serialsHidden ? "serials hidden\n" : "serials kept\n";
    return head;
}

std::string DescribeRequest(const RecordedEvent& event) {
    using Kind = RecordedEvent::Kind;
    switch (event.kind) {
        case Kind::kList:
            return "list";
        case Kind::kOpen:
            return "open " + Quoted(event.name);
        case Kind::kTimeout:
            return Connection(event.connection) + " timeout " + std::to_string(event.count);
        case Kind::kLock:
            return Connection(event.connection) + " lock " + std::to_string(event.count);
        case Kind::kUnlock:
            return Connection(event.connection) + " unlock";
        case Kind::kClose:
            return Connection(event.connection) + " close";
        case Kind::kRead:
            return Connection(event.connection) + " read " + std::to_string(event.count);
        case Kind::kWrite:
            // A non-empty digest chooses the hashed form, the same choice ParseEvent makes between
            // its two write forms.
            if (!event.digest.empty())
                return Connection(event.connection) + " write #" + std::to_string(event.count) +
                       " sha256:" + event.digest;
            return Connection(event.connection) + " write " + Quoted(event.bytes);
    }
    return {};
}

// name, count and digest are compared for every kind. Bytes are compared only for writes, because
// a read's bytes are what came back. Example: an asked open carries connection 0 while the
// recorded one carries its c<k>, so connection is skipped for opens.
bool SameRequest(const RecordedEvent& a, const RecordedEvent& b) {
    // The connection an open gives is what came back, not what was asked for.
    const bool sameConnection =
        a.kind == RecordedEvent::Kind::kOpen || a.connection == b.connection;
    return a.kind == b.kind && sameConnection && a.name == b.name && a.count == b.count &&
           a.digest == b.digest && (a.kind != RecordedEvent::Kind::kWrite || a.bytes == b.bytes);
}

std::string RecordingLine(uint64_t number, const RecordedEvent& event) {
    using Kind = RecordedEvent::Kind;
    // Example: exchange 3, 12 ms after the line before, a read of 64 bytes on c1 that returned
    // "x\n" gives `3 +12 c1 read 64 -> ok "x\n"`. Timeout, lock, unlock and close lines end after
    // the request.
    std::string line = std::to_string(number) + " +" + std::to_string(event.afterMs) + " " +
                       DescribeRequest(event);
    switch (event.kind) {
        case Kind::kList:
            line += " ->";
            for (const std::string& name : event.names) line += " " + Quoted(name);
            break;
        case Kind::kOpen:
            line += " -> " + StatusText(event.status);
            if (event.status == VI_SUCCESS) line += " " + Connection(event.connection);
            break;
        case Kind::kWrite:
            line += " -> " + StatusText(event.status) + " " + std::to_string(event.done);
            break;
        case Kind::kRead:
            line += " -> " + StatusText(event.status) + " " + Quoted(event.bytes);
            break;
        default:
            break;
    }
    return line + "\n";
}

std::string RecordingEnd(uint64_t exchanges) {
    return "end " + std::to_string(exchanges) + "\n";
}

// The numbered exchanges must run 1, 2, 3 and so on. The blocks and serials lines must both come
// before the first exchange and before the end line, which must match the count. Only notes and
// blank lines may follow the end line, and the last line must end with a line feed.
std::optional<Recording> ParseRecording(std::string_view text, std::string* error) {
    const std::string first = std::string(kMagic) + " ";
    if (text.substr(0, first.size()) != first) {
        *error = "not a recording of Tessal_update (it does not begin with \"" +
                 std::string(kMagic) + "\")";
        return std::nullopt;
    }
    Recording recording;
    size_t lineNumber = 0;
    bool ended = false;
    bool haveBlocks = false, haveSerials = false;
    // Reports the line being read when it is called; std::nullopt converts to the function's
    // optional return.
    auto fail = [&](const std::string& why) {
        *error = "line " + std::to_string(lineNumber) + ": " + why;
        return std::nullopt;
    };
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        // A last line without a line feed fails even when it is a complete end line.
        if (end == std::string_view::npos) {
            ++lineNumber;
            *error = "cut short: its last line breaks off after exchange " +
                     std::to_string(recording.events.size());
            return std::nullopt;
        }
        std::string_view line = text.substr(at, end - at);
        // A recording that went through a mail program or an editor elsewhere may end its
        // lines with CR LF.
        if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
        at = end + 1;
        ++lineNumber;
        if (lineNumber == 1) {
            int format = 0;
            if (!ParseNumber(line.substr(first.size()), &format) || format < 1)
                return fail("the format number is missing");
            if (format > kRecordingFormat) {
                *error = "a recording of format " + std::to_string(format) +
                         ", made by a newer Tessal_update; this one reads format " +
                         std::to_string(kRecordingFormat);
                return std::nullopt;
            }
            continue;
        }
        if (line.empty() || line[0] == '#') continue;
        if (ended) return fail("there is more after the end line");
        std::vector<Token> tokens;
        std::string why;
        if (!Tokens(line, &tokens, &why)) return fail(why);
        // Only with exactly two tokens and before any exchange; if the line repeats, the last one
        // wins. A blocks line of another shape falls through to the checks below and fails.
        if (Word(tokens, 0, "blocks") && tokens.size() == 2 && recording.events.empty()) {
            if (!Word(tokens, 1, "hashed") && !Word(tokens, 1, "whole"))
                return fail("blocks are \"hashed\" or \"whole\"");
            recording.blocksWhole = tokens[1].text == "whole";
            haveBlocks = true;
            continue;
        }
        if (Word(tokens, 0, "serials") && tokens.size() == 2 && recording.events.empty()) {
            if (!Word(tokens, 1, "kept") && !Word(tokens, 1, "hidden"))
                return fail("serials are \"kept\" or \"hidden\"");
            recording.serialsHidden = tokens[1].text == "hidden";
            haveSerials = true;
            continue;
        }
        // This also covers the end line: a recording holding only "end 0" fails without both head
        // lines.
        if (!haveBlocks || !haveSerials)
            return fail("the \"blocks\" and \"serials\" lines must come before the exchanges");
        if (Word(tokens, 0, "end")) {
            uint32_t count = 0;
            if (tokens.size() != 2 || !NumberAt(tokens, 1, &count))
                return fail("the end line is \"end <exchanges>\"");
            if (count != recording.events.size())
                return fail("the end line counts " + std::to_string(count) +
                            " exchanges, the recording holds " +
                            std::to_string(recording.events.size()));
            ended = true;
            continue;
        }
        uint64_t number = 0;
        if (tokens.empty() || tokens[0].quoted || !ParseNumber(tokens[0].text, &number))
            return fail("not an exchange");
        // Example: after two exchanges the next line must start with 3.
        if (number != recording.events.size() + 1)
            return fail("exchange " + std::to_string(number) + " where " +
                        std::to_string(recording.events.size() + 1) + " was due");
        RecordedEvent event;
        // The time token is '+' followed by at least one digit; "+" alone or "+x" fails.
        if (tokens.size() < 3 || tokens[1].quoted || tokens[1].text.size() < 2 ||
            tokens[1].text[0] != '+' ||
            !ParseNumber(std::string_view(tokens[1].text).substr(1), &event.afterMs))
            return fail("exchange " + std::to_string(number) + " has no time (+<ms>)");
        // ParseEvent sees only the tokens after the number and the time, so its indices start at
        // the event word.
        if (!ParseEvent(std::vector<Token>(tokens.begin() + 2, tokens.end()), &event))
            return fail("exchange " + std::to_string(number) + " is not one the recorder writes");
        recording.events.push_back(std::move(event));
    }
    // Text that stops after complete lines but before the end line is treated as a recording cut
    // short, not as an empty run.
    if (!ended) {
        *error = "cut short: it ends after exchange " + std::to_string(recording.events.size()) +
                 " without its end line";
        return std::nullopt;
    }
    return recording;
}
