#pragma once

#include <QString>
#include <string>

// A control's text as the 8-bit text the lower layers take: the local 8-bit encoding (UTF-8 here),
// which leaves ASCII unchanged; the text ends at its first NUL.
std::string toStdString(const QString& text);

// Wide text as UTF-8, each wide character taken as one code point (a lone surrogate is encoded as it
// stands). Throws std::range_error for a value beyond U+10FFFF, as the standard converter does.
std::string toUtf8String(const std::wstring& text);
