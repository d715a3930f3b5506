#pragma once

#include <array>
#include <cstdint>

// CRC-16/XMODEM, the check of the sensor's error-log header and of the window's CRC routines: polynomial
// 0x1021, most significant bit first, no reflection, no final XOR. One table for every user.
extern const std::array<std::uint16_t, 256> crc16XmodemTable;

// One byte into the running value (start with 0).
std::uint16_t crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte);
