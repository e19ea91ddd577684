/*
 * Escapes text in a single left-to-right pass. Bytes of 0x80 and above are checked as UTF-8 and
 * either copied whole or written as \x escapes. ASCII controls, DEL and backslash are escaped, and
 * the remaining printable ASCII passes unchanged. Utf8Length narrows the allowed range of the
 * second byte for the leads whose overlong forms, surrogates or values past U+10FFFF would
 * otherwise slip through.
 */
#include "platform/escaped_text.h"

#include <cstdio>

namespace {

bool Continues(std::string_view text, size_t at, unsigned char low = 0x80,
               unsigned char high = 0xBF) {
    // Reaching the end counts as a missing byte, so a character cut off by the end of the text is
    // rejected.
    if (at >= text.size()) return false;
    unsigned char ch = static_cast<unsigned char>(text[at]);
    return ch >= low && ch <= high;
}

// The length of the valid UTF-8 character of two or more bytes at `at`, 0 when there is none
// (a stray or cut-off byte, an overlong form, a surrogate, past U+10FFFF).
size_t Utf8Length(std::string_view text, size_t at) {
    unsigned char lead = static_cast<unsigned char>(text[at]);
    if (lead >= 0xC2 && lead <= 0xDF) return Continues(text, at + 1) ? 2 : 0;
    if (lead >= 0xE0 && lead <= 0xEF) {
        // After E0 a second byte below A0 would be an overlong form. After ED one above 9F would
        // be a surrogate: ED A0 80 gives 0.
        unsigned char low = lead == 0xE0 ? 0xA0 : 0x80;
        unsigned char high = lead == 0xED ? 0x9F : 0xBF;
        return Continues(text, at + 1, low, high) && Continues(text, at + 2) ? 3 : 0;
    }
    if (lead >= 0xF0 && lead <= 0xF4) {
        // After F0 a second byte below 90 would be overlong. After F4 one above 8F would pass
        // U+10FFFF.
        unsigned char low = lead == 0xF0 ? 0x90 : 0x80;
        unsigned char high = lead == 0xF4 ? 0x8F : 0xBF;
        return Continues(text, at + 1, low, high) && Continues(text, at + 2) &&
                       Continues(text, at + 3)
                   ? 4
                   : 0;
    }
    // C0, C1, F5 to FF and lone continuation bytes 80 to BF all land here.
    return 0;
}

void AddHex(std::string& out, std::string_view bytes) {
    for (unsigned char ch : bytes) {
        char hex[5];
        // Five bytes hold "\x", two hex digits and the terminating NUL.
        std::snprintf(hex, sizeof hex, "\\x%02X", ch);
        out += hex;
    }
}

}  // namespace

std::string EscapedText(std::string_view text, LineFeeds lineFeeds) {
    std::string out;
    for (size_t at = 0; at < text.size();) {
        unsigned char ch = static_cast<unsigned char>(text[at]);
        if (ch >= 0x80) {
            size_t length = Utf8Length(text, at);
            // U+0080..U+009F are controls as well: a terminal may take U+009B for CSI.
            bool c1 = ch == 0xC2 && length == 2 && static_cast<unsigned char>(text[at + 1]) < 0xA0;
            if (length == 0 || c1) {
                AddHex(out, text.substr(at, length == 0 ? 1 : length));
            } else {
                out += text.substr(at, length);
            }
            // An invalid lead is escaped alone and the next byte is judged afresh: E2 41 becomes
            // "\xE2" then "A".
            at += length == 0 ? 1 : length;
            continue;
        }
        switch (ch) {
            case '\n':
                out += lineFeeds == LineFeeds::kKept ? "\n" : "\\n";
                break;
            case '\r':
                out += "\\r";
                break;
            case '\t':
                out += "\\t";
                break;
            case '\\':
                out += "\\\\";
                break;
            default:
                if (ch < 0x20 || ch == 0x7F)
                    AddHex(out, text.substr(at, 1));
                else
                    out += static_cast<char>(ch);
        }
        ++at;
    }
    return out;
}
