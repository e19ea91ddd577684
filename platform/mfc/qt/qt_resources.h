#pragma once
// Resources of the table (resources.h) as Qt objects.
#include <QFont>
#include <QPixmap>

#include "platform/mfc/dialog_template.h"
#include "platform/mfc/mfc_types.h"

// The image of the icon closest to `size` pixels, not scaled.
QPixmap PixmapFor(HICON icon, int size);

// The template's font. A face missing here falls back to one of the same style and script
// (fonts.h); the size is in points, so the layout follows the screen's resolution.
QFont FontFor(const DialogFont& font);

// The dialog base units of a font, measured the way dialog units are defined.
DialogBaseUnits BaseUnitsOf(const QFont& font);

// The pixels one line of text in `font` really covers, from the top of the ascent to the
// lowest descender or underscore. Some faces (AR PL UMing) draw the underscore below the
// descent they report, so a line exactly one base unit high would lose it.
int LineHeightOf(const QFont& font);
