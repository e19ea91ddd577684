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

// Message box styles and answers. A style's low four bits pick the buttons (MB_TYPEMASK), the
// next four the icon (MB_ICONMASK), the four after those which button is the default
// (MB_DEFMASK, 0 the first).
constexpr UINT MB_OK = 0x00, MB_OKCANCEL = 0x01, MB_YESNOCANCEL = 0x03, MB_YESNO = 0x04;
constexpr UINT MB_ICONERROR = 0x10, MB_ICONQUESTION = 0x20, MB_ICONWARNING = 0x30,
               MB_ICONINFORMATION = 0x40;
constexpr UINT MB_TYPEMASK = 0x0F, MB_ICONMASK = 0xF0, MB_DEFMASK = 0xF00;
constexpr int IDOK = 1;
constexpr int IDCANCEL = 2;
constexpr int IDYES = 6;
constexpr int IDNO = 7;

// Whether a box of this style asks yes or no.
constexpr bool AsksYesNo(UINT style) {
    return (style & MB_TYPEMASK) == MB_YESNO;
}
// The index of the default button among the style's buttons.
constexpr UINT DefaultButtonIndex(UINT style) {
    return (style & MB_DEFMASK) >> 8;
}
