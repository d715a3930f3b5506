/*
 * Formats 32-bit values as upper-case hexadecimal; toHex starts the text with the optional "0x"
 * and lets appendHex add the digits.
 */
#include "firmware/ToHex.h"

void appendHex(std::string& out, uint32_t value, int width) {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // Filled from the end, so that the digits are appended with one call.
    char digits[8];
    // Eight chars suffice: a 32-bit value has at most eight nibbles.
    char* first = digits + sizeof digits;
    // A do-while, so that zero still yields one digit, "0".
    do {
        *--first = kDigits[value & 0xF];
        value >>= 4;
    } while (value != 0);
    const auto count = static_cast<int>(digits + sizeof digits - first);
    // Pads only up to width, never truncates: 0x1A with width 4 gives "001A", with width 1 gives
    // "1A".
    if (width > count) {
        out.append(static_cast<std::size_t>(width - count), '0');
    }
    out.append(first, static_cast<std::size_t>(count));
}

std::string toHex(uint32_t value, int width, bool prefix) {
    std::string text = prefix ? "0x" : "";
    appendHex(text, value, width);
    return text;
}
