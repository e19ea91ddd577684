/*
 * Implements CString over a std::string. Searches and extractions are clamped to the text, so an
 * out-of-range index gives an empty or shortened result rather than a failure. A null pointer
 * counts as the empty text wherever one is accepted.
 */
#include "platform/cstring.h"

#include <algorithm>
#include <cstdarg>

#include "platform/vformat.h"

CString::CString(const char* text) : text_(text ? text : "") {}

// A null pointer or a length of zero or less gives the empty text.
CString::CString(const char* bytes, int length)
    : text_(bytes && length > 0 ? std::string(bytes, static_cast<size_t>(length)) : std::string()) {
}

int CString::Find(const char* sub, int start) const {
    if (start < 0) start = 0;
    // A start equal to the length is allowed, so finding "" in "abc" from 3 returns 3.
    if (!sub || static_cast<size_t>(start) > text_.size()) return -1;
    size_t at = text_.find(sub, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::Find(char ch, int start) const {
    if (start < 0) start = 0;
    if (static_cast<size_t>(start) > text_.size()) return -1;
    size_t at = text_.find(ch, static_cast<size_t>(start));
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

int CString::ReverseFind(char ch) const {
    size_t at = text_.rfind(ch);
    return at == std::string::npos ? -1 : static_cast<int>(at);
}

CString CString::Left(int count) const {
    // Left(10) on "abc" gives "abc". Left(-1) gives "".
    count = std::clamp(count, 0, GetLength());
    return CString(std::string_view(text_).substr(0, static_cast<size_t>(count)));
}

CString CString::Right(int count) const {
    count = std::clamp(count, 0, GetLength());
    // Right(2) on "abcd" starts at 4 - 2 = 2 and gives "cd".
    return CString(std::string_view(text_).substr(text_.size() - static_cast<size_t>(count)));
}

CString CString::Mid(int first) const {
    // Passing the full length asks for everything; Mid(first, count) clamps it to what follows
    // `first`.
    return Mid(first, GetLength());
}

CString CString::Mid(int first, int count) const {
    first = std::clamp(first, 0, GetLength());
    // `first` is clamped first, so `count` is limited to what remains: Mid(5, 3) on "abcdef" keeps
    // first 5, clamps count to 1, and gives "f".
    count = std::clamp(count, 0, GetLength() - first);
    return CString(
        std::string_view(text_).substr(static_cast<size_t>(first), static_cast<size_t>(count)));
}

void CString::Format(const char* format, ...) {
    va_list args;
    va_start(args, format);
    // Replaces the whole text rather than appending to it.
    text_ = VFormat(format, args);
    va_end(args);
}

CString& CString::operator=(const char* text) {
    text_ = text ? text : "";
    return *this;
}

CString& CString::operator+=(const CString& other) {
    text_ += other.text_;
    return *this;
}

CString& CString::operator+=(const char* text) {
    if (text) text_ += text;
    return *this;
}

CString& CString::operator+=(char ch) {
    text_ += ch;
    return *this;
}

CString operator+(const CString& a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}

CString operator+(const CString& a, const char* b) {
    CString out(a);
    out += b;
    return out;
}

// A null `a` yields a copy of `b`.
CString operator+(const char* a, const CString& b) {
    CString out(a);
    out += b;
    return out;
}
