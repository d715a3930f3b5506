/*
 * Builds the 256-entry CRC-16/XMODEM table at compile time and folds one byte at a time into a
 * running value through it.
 */
#include "net/Crc16Xmodem.h"

namespace {

constexpr std::array<std::uint16_t, 256> makeTable() {
    std::array<std::uint16_t, 256> table{};
    for (std::uint32_t i = 0; i < 256; ++i) {
        // The index byte starts in the top half of a 16-bit register, and eight shifts then XOR
        // 0x1021 in whenever a set bit leaves the top. For i = 1, the register 0x0100 reaches
        // 0x8000 after seven plain shifts, and the eighth gives 0x1021.
        std::uint32_t reg = i << 8;
        for (int bit = 0; bit < 8; ++bit)
            reg = (reg & 0x8000u) ? ((reg << 1) ^ 0x1021u) & 0xFFFFu : (reg << 1) & 0xFFFFu;
        table[i] = static_cast<std::uint16_t>(reg);
    }
    return table;
}

}  // namespace

// Built at compile time, so the table exists before any code runs.
constexpr std::array<std::uint16_t, 256> crc16XmodemTable = makeTable();

std::uint16_t crc16XmodemUpdate(std::uint16_t crc, std::uint8_t byte) {
    // The running value's top byte XOR the new byte picks the entry, and the low byte moves up to
    // meet it.
    return static_cast<std::uint16_t>(crc16XmodemTable[((crc >> 8) & 0xFFu) ^ byte] ^ ((crc << 8) & 0xFFFFu));
}
