#include "platform/crt_text.h"

#include <charconv>
#include <cstring>

namespace crt {

double atof(const char* text) {
    if (!text) return 0.0;
    while (*text == ' ' || (*text >= '\t' && *text <= '\r')) ++text;
    bool negative = false;
    if (*text == '+' || *text == '-') negative = (*text++ == '-');
    if (*text == '+' || *text == '-') return 0.0;  // one sign only
    double value = 0.0;
    auto [end, error] =
        std::from_chars(text, text + std::strlen(text), value, std::chars_format::general);
    if (error == std::errc::invalid_argument) return 0.0;
    (void)end;  // out of range keeps from_chars' untouched 0 or sets nothing useful either way
    return negative ? -value : value;
}

int _mbscmp(const char* a, const char* b) {
    return std::strcmp(a ? a : "", b ? b : "");
}

}  // namespace crt
