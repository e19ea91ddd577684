// How text from the meter is written where a person reads it: what would steer a terminal is
// escaped, readable text (UTF-8 included) passes as it is.
#include "platform/escaped_text.h"

#include <gtest/gtest.h>

namespace {

TEST(EscapedText, ControlsAndBrokenUtf8AreEscapedAndTextPasses) {
    const struct {
        std::string text;
        const char* kept;     // LineFeeds::kKept
        const char* escaped;  // LineFeeds::kEscaped
    } rows[] = {
        {"Tessal,TDM-3065,TS000001,01.20-05-01", "Tessal,TDM-3065,TS000001,01.20-05-01",
         "Tessal,TDM-3065,TS000001,01.20-05-01"},
        {"a\nb\r\tc\\d", "a\nb\\r\\tc\\\\d", "a\\nb\\r\\tc\\\\d"},
        {"\x1b[2J\x1b[1;1H\x07\x7f", "\\x1B[2J\\x1B[1;1H\\x07\\x7F",
         "\\x1B[2J\\x1B[1;1H\\x07\\x7F"},
        {std::string("a\0b", 3), "a\\x00b", "a\\x00b"},
        // UTF-8 of two, three and four bytes, and a no-break space (U+00A0).
        {"\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0",
         "\xc3\xa9 \xe2\x82\xac \xf0\x9f\x98\x80 \xc2\xa0"},
        // CSI as one byte and as the C1 control U+009B.
        {"\x9b"
         "2J \xc2\x9b"
         "2J",
         "\\x9B2J \\xC2\\x9B2J", "\\x9B2J \\xC2\\x9B2J"},
        // Overlong, surrogate, past U+10FFFF, a stray byte, cut off at the end.
        {"\xc0\xaf \xed\xa0\x80 \xf4\x90\x80\x80 \xff \xe2\x82",
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xFF \\xE2\\x82",
         "\\xC0\\xAF \\xED\\xA0\\x80 \\xF4\\x90\\x80\\x80 \\xFF \\xE2\\x82"},
    };
    for (const auto& row : rows) {
        SCOPED_TRACE(row.escaped);
        EXPECT_EQ(EscapedText(row.text, LineFeeds::kKept), row.kept);
        EXPECT_EQ(EscapedText(row.text, LineFeeds::kEscaped), row.escaped);
    }
}

}  // namespace
