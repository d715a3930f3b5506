/*
 * Turns text into 8-bit strings: a Qt string goes into the local encoding and is cut at its first
 * NUL, and a wide string is encoded to UTF-8 by hand.
 */
#include "ui/TextConversion.h"

#include <stdexcept>

std::string toStdString(const QString& text) {
    // indexOf gives -1 when there is no NUL, and then the whole string is kept.
    qsizetype end = text.indexOf(QChar(u'\0'));
    std::string bytes = (end < 0 ? text : text.left(end)).toLocal8Bit().toStdString();
    return bytes;
}

std::string toUtf8String(const std::wstring& text) {
    std::string out;
    out.reserve(text.size());
    for (wchar_t wc : text) {
        auto cp = static_cast<std::uint32_t>(wc);
        if (cp < 0x80) {
            out += static_cast<char>(cp);
        } else if (cp < 0x800) {
            // Two bytes for U+0080 to U+07FF, e.g. U+00E9 gives 0xC0|0x03 = 0xC3, then 0x80|0x29 =
            // 0xA9.
            out += static_cast<char>(0xC0 | (cp >> 6));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp < 0x10000) {
            out += static_cast<char>(0xE0 | (cp >> 12));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else if (cp <= 0x10FFFF) {
            out += static_cast<char>(0xF0 | (cp >> 18));
            out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
            out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
            out += static_cast<char>(0x80 | (cp & 0x3F));
        } else {
            throw std::range_error("toUtf8String: character beyond U+10FFFF");
        }
    }
    return out;
}
