/*
 * Pure layout arithmetic for dialog templates: finding a control's index in template order,
 * deriving base units from font metrics, and turning dialog-unit rectangles into pixels.
 */
#include "platform/mfc/dialog_template.h"

#include <cstdlib>

int DialogTemplate::IndexOf(int controlId) const {
    for (size_t i = 0; i < items.size(); ++i)
        if (items[i].id == controlId) return static_cast<int>(i);
    return -1;
}

// Example: 312 pixels for the 52 letters gives 312 / 26 = 12, then (12 + 1) / 2 = 6 pixels per 4
// units across.
DialogBaseUnits BaseUnitsFromMetrics(int alphabetWidth, int height) {
    // The average of 52 letters, rounded: (width / 26 + 1) / 2.
    return {(alphabetWidth / 26 + 1) / 2, height};
}

int MulDiv(int a, int b, int c) {
    if (c == 0) return -1;
    long long product = static_cast<long long>(a) * b;
    long long half = std::llabs(static_cast<long long>(c)) / 2;
    bool negative = (product < 0) != (c < 0);
    // Rounds the magnitude in 64 bits, then applies the sign: 30 / 4 gives (30 + 2) / 4 = 8, and
    // -30 / 4 gives -8.
    long long magnitude = (std::llabs(product) + half) / std::llabs(static_cast<long long>(c));
    return static_cast<int>(negative ? -magnitude : magnitude);
}

RECT DialogUnitsToPixels(int x, int y, int cx, int cy, DialogBaseUnits units) {
    LONG left = MulDiv(x, units.x, 4);
    LONG top = MulDiv(y, units.y, 8);
    return {left, top, left + MulDiv(cx, units.x, 4), top + MulDiv(cy, units.y, 8)};
}
