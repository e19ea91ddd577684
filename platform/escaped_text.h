#pragma once
// Text that came from the meter (or from a package) as this tool writes it where a person reads
// it: on a terminal, or into an update record that is read on one. A byte that would steer the
// terminal instead of showing (a control below 0x20, DEL, a C1 control, a byte that is not part
// of valid UTF-8) is written as an escape: "\r", "\t", "\n", or "\x" with two hex digits per
// byte ("\x1B", "\xC2\x9B"); a backslash is written "\\", so every byte the text had can still be
// read back. Valid UTF-8 passes as it is. Pure.
#include <string>
#include <string_view>

enum class LineFeeds {
    kKept,     // the tool's own texts run over several lines
    kEscaped,  // one text, one line
};

std::string EscapedText(std::string_view text, LineFeeds lineFeeds);
