#pragma once

#include <cstdint>

// The first two bytes of every telegram to the sensor's command port: the start byte and the command.
// A reply repeats the command with its top bit set.
namespace telegramCode {
inline constexpr std::uint8_t start = 0x01;
inline constexpr std::uint8_t uid = 0x01;
inline constexpr std::uint8_t readMemory = 0x02;
inline constexpr std::uint8_t writeMemory = 0x03;
inline constexpr std::uint8_t fwVersion = 0x0E;
inline constexpr std::uint8_t loader = 0x11;
inline constexpr std::uint8_t dumpBegin = 0x15;
inline constexpr std::uint8_t dumpEnd = 0x16;
inline constexpr std::uint8_t deviceName = 0x17;
inline constexpr std::uint8_t writeDeviceName = 0x18;
}  // namespace telegramCode
