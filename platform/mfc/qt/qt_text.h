#pragma once
// Texts cross into Qt here and nowhere else: the program's 8-bit texts are UTF-8.
#include <QString>

#include "platform/cstring.h"

inline QString ToQt(const char* utf8) {
    return QString::fromUtf8(utf8 ? utf8 : "");
}

inline CString FromQt(const QString& text) {
    QByteArray bytes = text.toUtf8();
    return CString(bytes.constData(), static_cast<int>(bytes.size()));
}

// A menu or button text without its access-key marks ("&Yes" → "Yes", "&&" → "&").
QString WithoutAccessKeys(const QString& text);
