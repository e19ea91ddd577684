#pragma once
// Text helpers of the runtime that the logic relies on.
namespace crt {
// The leading decimal number of `text` the way atof reads it (white space skipped, optional
// sign, digits, point, fraction, exponent; 0 when there is none), always with '.' as the
// point: the window toolkit may switch the process locale, a version number must not change.
double atof(const char* text);

// Byte-wise comparison of two NUL-terminated texts: 0 when equal, case counts.
int _mbscmp(const char* a, const char* b);
}  // namespace crt
