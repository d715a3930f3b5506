/*
 * Fills the bytes and formats them as six uppercase hex pairs.
 */
#include "net/MacAddress.h"

#include <cstdio>

MacAddress::MacAddress(const std::array<std::uint8_t, 6>& wireBytes) : bytes(wireBytes) {
    // Holds 17 characters plus the terminator.
    char buffer[18];
    std::snprintf(buffer, sizeof buffer, "%02X:%02X:%02X:%02X:%02X:%02X", bytes[0], bytes[1], bytes[2],
                  bytes[3], bytes[4], bytes[5]);
    text = buffer;
}
