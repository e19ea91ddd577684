/*
 * Holds a table of the font faces the templates name, each with substitutes in order of
 * preference, and registers it with Qt's font substitution so a missing face resolves through that
 * list.
 */
#include "platform/mfc/qt/fonts.h"

#include <QFont>
#include <QStringList>

#include "platform/mfc/qt/qt_text.h"

// The table is a function-local static, built on the first call and then shared by reference.
const std::vector<FontFallback>& FontFallbacks() {
    // Ming (serif) faces with traditional Chinese first: "AR PL UMing TW" is fonts-arphic-uming.
    static const std::vector<FontFallback> fallbacks = {
        {"新細明體", {"AR PL UMing TW", "AR PL UMing HK", "AR PL UMing CN", "Noto Serif CJK TC"}},
        {"細明體", {"AR PL UMing TW", "AR PL UMing HK", "AR PL UMing CN", "Noto Serif CJK TC"}},
        {"PMingLiU", {"AR PL UMing TW", "AR PL UMing HK", "AR PL UMing CN", "Noto Serif CJK TC"}},
        {"MingLiU", {"AR PL UMing TW", "AR PL UMing HK", "AR PL UMing CN", "Noto Serif CJK TC"}},
        {"MS Shell Dlg", {"DejaVu Sans", "Liberation Sans"}},
        {"MS Sans Serif", {"DejaVu Sans", "Liberation Sans"}},
    };
    return fallbacks;
}

void InstallFontFallbacks() {
    for (const FontFallback& fallback : FontFallbacks()) {
        QStringList substitutes;
        for (const char* face : fallback.substitutes) substitutes << ToQt(face);
        // Each face gets its whole substitute list in table order.
        QFont::insertSubstitutions(ToQt(fallback.face), substitutes);
    }
}
