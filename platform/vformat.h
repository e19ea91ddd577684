#pragma once
// printf-style formatting into a string, shared by CString::Format and the console's printf.
#include <cstdarg>
#include <string>

std::string VFormat(const char* format, va_list args);
