/*
 * Strips access-key marks from Qt text.
 */
#include "platform/mfc/qt/qt_text.h"

QString WithoutAccessKeys(const QString& text) {
    QString plain;
    for (qsizetype i = 0; i < text.size(); ++i) {
        // The character after '&' is kept as it is; a lone '&' at the very end is kept too.
        if (text[i] == u'&' && i + 1 < text.size()) ++i;
        plain += text[i];
    }
    return plain;
}
