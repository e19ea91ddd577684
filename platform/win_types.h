#pragma once
// The handful of window-system types and values the program's logic passes around.
#include <cstdint>

using BOOL = int;
using UINT = unsigned int;
using WPARAM = uintptr_t;
using LPARAM = intptr_t;
using DWORD = uint32_t;
using HWND = void*;

constexpr BOOL TRUE = 1;
constexpr BOOL FALSE = 0;

// Message box styles and answers.
constexpr UINT MB_OK = 0x00;
constexpr UINT MB_YESNO = 0x04;
constexpr UINT MB_ICONWARNING = 0x30;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;
