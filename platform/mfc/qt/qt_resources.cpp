/*
 * Turns icon and dialog-font resources into Qt pixmaps and fonts, and measures fonts for
 * converting dialog units and sizing lines.
 */
#include "platform/mfc/qt/qt_resources.h"

#include <QFontMetrics>
#include <algorithm>

#include "platform/mfc/qt/qt_text.h"
#include "platform/mfc/resources.h"

QPixmap PixmapFor(HICON icon, int size) {
    if (!icon || icon->images.empty()) return {};
    // Keeps the image whose size is closest to the request; on a tie the earlier one stays, so
    // with 32 and 16 and a request of 24, the 32 image wins.
    const IconImage* best = &icon->images.front();
    for (const IconImage& image : icon->images)
        if (std::abs(image.size - size) < std::abs(best->size - size)) best = &image;
    return QPixmap(best->xpm);
}

QFont FontFor(const DialogFont& font) {
    QFont qfont(ToQt(font.face));
    qfont.setPointSize(font.pointSize);
    // A weight of 0 or less keeps Qt's default; any other value is clamped to 100..900 before the
    // cast.
    if (font.weight > 0)
        qfont.setWeight(static_cast<QFont::Weight>(std::clamp(font.weight, 100, 900)));
    qfont.setItalic(font.italic);
    return qfont;
}

DialogBaseUnits BaseUnitsOf(const QFont& font) {
    QFontMetrics metrics(font);
    // The average character width comes from the advance of these 52 letters; BaseUnitsFromMetrics
    // works the units out from it and the line height.
    int alphabet = metrics.horizontalAdvance(
        QStringLiteral("ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz"));
    return BaseUnitsFromMetrics(alphabet, metrics.height());
}

int LineHeightOf(const QFont& font) {
    QFontMetrics metrics(font);
    // bottom() is the last pixel row below the baseline, so + 1 turns it into a height.
    int below =
        std::max(metrics.descent(), metrics.boundingRect(QStringLiteral("_gjpqy")).bottom() + 1);
    return std::max(metrics.height(), metrics.ascent() + below);
}
