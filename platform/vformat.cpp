/*
 * Formats printf-style into a std::string: one vsnprintf measures the text and a second writes it
 * into a string of that size.
 */
#include "platform/vformat.h"

#include <cstdio>

std::string VFormat(const char* format, va_list args) {
    va_list again;
    // The measuring call uses up args, so the writing call needs its own copy.
    va_copy(again, args);
    int needed = std::vsnprintf(nullptr, 0, format, args);
    std::string out;
    if (needed > 0) {
        out.resize(static_cast<size_t>(needed) + 1);
        std::vsnprintf(out.data(), out.size(), format, again);
        out.resize(static_cast<size_t>(needed));
    }
    va_end(again);
    return out;
}
