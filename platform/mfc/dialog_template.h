#pragma once
// A dialog as its template describes it: window style, title, font and the controls, all
// placed in dialog units. A dialog unit is a quarter of the dialog font's average character
// width across and an eighth of its character height down, so the layout follows the font.
// The conversion is pure; the window system measures the font.
#include <vector>

#include "platform/mfc/mfc_types.h"

// kProgress: a progress bar (the common controls' msctls_progress32) with the range 0..100.
enum class ControlClass { kButton, kStatic, kProgress };

struct DialogItemTemplate {
    int id;
    ControlClass windowClass;
    const char* text;  // UTF-8
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    UINT iconId = 0;  // an SS_ICON static: the icon resource it shows
    // What assistive tools call the control; nullptr: its text. A control whose text the
    // program replaces names its role here, so tools find it whatever it shows.
    const char* accessibleName = nullptr;
};

struct DialogFont {
    int pointSize;
    const char* face;  // UTF-8
    int weight;
    bool italic;
    int charset;
};

struct DialogTemplate {
    UINT id;
    bool extended;  // the extended template format
    WORD language;
    DWORD style;
    DWORD exStyle;
    short x, y, cx, cy;
    const char* title;  // UTF-8
    DialogFont font;
    std::vector<DialogItemTemplate> items;

    // Index of the first control with `controlId` in template order, or -1.
    int IndexOf(int controlId) const;
};

// Pixels per 4 dialog units across (x) and per 8 dialog units down (y).
struct DialogBaseUnits {
    int x;
    int y;
    bool operator==(const DialogBaseUnits&) const = default;
};

// The base units of a font from its metrics: `alphabetWidth` is the width of the 52 letters
// "A".."Z" "a".."z" set in the font, `height` its character height (ascent + descent).
DialogBaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height);

// a * b / c rounded to the nearest integer, halves away from zero.
int MulDiv(int a, int b, int c);

// A rectangle in dialog units (x, y, width, height) in pixels: position and size are
// converted each on its own, the way dialogs are created from templates.
RECT DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units);
