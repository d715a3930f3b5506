#pragma once

#include <array>
#include <cstdint>

#include "net/Crc16Xmodem.h"

// Table-driven CRCs, most significant bit first: no reflection, no final XOR, start value as given.
extern const std::array<std::uint32_t, 256> crc32Table;                      // polynomial 0xF4ACFB13
inline const std::array<std::uint16_t, 256>& crc16Table = crc16XmodemTable;  // polynomial 0x1021

// Mode 'g' runs over data[0] .. data[length - 1], mode 'y' backwards; any other mode reads nothing and
// returns start.
std::uint32_t crc32(std::uint32_t length, std::uint32_t start, const std::uint8_t* data, char mode);

// Covers data[0] .. data[last] inclusive (last + 1 bytes), starting from 0.
std::uint16_t crc16(const std::uint8_t* data, std::uint32_t last);

std::uint16_t crc16Step(std::uint16_t crc, std::uint8_t byte);
