/*
 * Computes the two checksums declared in Crc.h. The 32-bit CRC uses a table built at compile time
 * and walks the data forwards or backwards depending on mode. The 16-bit CRC passes each byte
 * through crc16XmodemUpdate.
 */
#include "ui/Crc.h"

namespace {

constexpr std::array<std::uint32_t, 256> makeCrc32Table() {
    std::array<std::uint32_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // Byte i starts in the top eight bits of the register and goes through eight shifts, most
        // significant bit first.
        std::uint32_t reg = i << 24;
        for (int bit = 0; bit < 8; ++bit) {
            reg = (reg & 0x80000000u) ? (reg << 1) ^ 0xF4ACFB13u : reg << 1;
        }
        table[i] = reg;
    }
    return table;
}

std::uint32_t crc32Update(std::uint32_t reg, std::uint8_t byte) {
    return crc32Table[((reg >> 24) ^ byte) & 0xFFu] ^ (reg << 8);
}

}  // namespace

// Built at compile time, so the table exists before any code runs.
constexpr std::array<std::uint32_t, 256> crc32TableData = makeCrc32Table();
const std::array<std::uint32_t, 256> crc32Table = crc32TableData;

std::uint32_t crc32(std::uint32_t length, std::uint32_t start, const std::uint8_t* data, char mode) {
    std::uint32_t reg = start;
    if (mode == 'g') {
        for (std::uint32_t i = 0; i < length; ++i) reg = crc32Update(reg, data[i]);
    } else if (mode == 'y') {
        // Counting down from length and reading data[i - 1] keeps the unsigned index from wrapping
        // below zero; a length of 0 runs no step.
        for (std::uint32_t i = length; i > 0; --i) reg = crc32Update(reg, data[i - 1]);
    }
    return reg;
}

std::uint16_t crc16Step(std::uint16_t crc, std::uint8_t byte) { return crc16XmodemUpdate(crc, byte); }

std::uint16_t crc16(const std::uint8_t* data, std::uint32_t last) {
    std::uint16_t reg = 0;
    // A 64-bit counter lets i <= last end even when last is UINT32_MAX. data[0] is always read,
    // even when last is 0.
    for (std::uint64_t i = 0; i <= last; ++i) reg = crc16Step(reg, data[i]);
    return reg;
}
