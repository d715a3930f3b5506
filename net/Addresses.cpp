/*
 * Converts IPv4 and MAC text with nextPart, which cuts one part off at a time. stringToIp and
 * stringToMac convert each part before checking that a separator followed it, so a part that is no
 * number throws before a text that is too short does. The equality helpers compare byte by byte.
 */
#include "net/Addresses.h"

#include <stdexcept>

namespace {

// Cuts the text before the next separator off `rest`; for the last part the whole rest is taken.
std::string nextPart(std::string& rest, char separator, bool last) {
    const std::size_t position = rest.find(separator);
    std::string part = rest.substr(0, position);
    // For the last part, `rest` is left untouched.
    if (last) return part;
    if (position == std::string::npos) {
        // Too few parts: what is there must still be a number, then the missing part is the error.
        rest.clear();
        return part;
    }
    rest = rest.substr(position + 1);
    return part;
}

}  // namespace

std::uint32_t stringToIp(std::string text) {
    if (text.empty() || text == "-") text = "0.0.0.0";
    std::uint32_t value = 0;
    for (int octet = 0; octet < 4; ++octet) {
        // The separator must be looked for before nextPart cuts `rest`. For "10.0.0" the third
        // part "0" converts, and then the missing separator throws. In the last part any further
        // dots remain, and stoi stops at the first one, so "1.2.3.4.5" reads as 1.2.3.4.
        const bool hadSeparator = octet == 3 || text.find('.') != std::string::npos;
        const std::string part = nextPart(text, '.', octet == 3);
        const int number = std::stoi(part);
        if (!hadSeparator) throw std::out_of_range("stringToIp: fewer than four parts");
        // Masking keeps the low byte, so -1 gives 255. The shift puts the first octet in bits 0-7.
        value |= static_cast<std::uint32_t>(number & 0xFF) << (8 * octet);
    }
    return value;
}

std::string ipToString(std::uint32_t ip) {
    return std::to_string(ip & 0xFF) + "." + std::to_string((ip >> 8) & 0xFF) + "." +
           std::to_string((ip >> 16) & 0xFF) + "." + std::to_string((ip >> 24) & 0xFF);
}

std::string macToString(const std::uint8_t* mac) {
    std::string text;
    for (int i = 0; i < 6; ++i) {
        if (i > 0) text += ':';
        text += std::to_string(mac[i]);
    }
    return text;
}

std::array<std::uint8_t, 6> stringToMac(const std::string& text) {
    std::array<std::uint8_t, 6> mac{};
    std::string rest = text;
    for (std::size_t i = 0; i < mac.size(); ++i) {
        const bool last = i + 1 == mac.size();
        const bool hadSeparator = last || rest.find(':') != std::string::npos;
        const std::string part = nextPart(rest, ':', last);
        // Base 16: "ff" gives 255, and parts longer than two digits keep only their low byte.
        const unsigned long number = std::stoul(part, nullptr, 16);
        if (!hadSeparator) throw std::out_of_range("stringToMac: fewer than six parts");
        mac[i] = static_cast<std::uint8_t>(number & 0xFF);
    }
    return mac;
}

bool ipBytesEqual(const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return false;
    return true;
}

bool ipValuesEqual(std::uint32_t a, std::uint32_t b) {
    for (int shift = 0; shift < 32; shift += 8)
        if (((a >> shift) & 0xFF) != ((b >> shift) & 0xFF)) return false;
    return true;
}

bool macBytesEqual(const std::uint8_t* a, const std::uint8_t* b) {
    for (int i = 0; i < 6; ++i)
        if (a[i] != b[i]) return false;
    return true;
}
