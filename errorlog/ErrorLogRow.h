#pragma once

#include <cstdint>
#include <string>

// One decoded entry of an error log. Ordinary entry: `code` is the error bit mask and `errorNumber`
// 1 to 54. Special entry: `code` is its letter 'A', 'B' or 'C' and `errorNumber` 200 + its log code.
struct ErrorLogRow {
    std::uint16_t time = 0;  // 0 for record patterns without a time
    std::uint32_t errorNumber = 0;
    std::uint32_t code = 0;
    std::wstring text;
    std::wstring valueText;  // formatted value and unit
    float rawValue = 0.0f;   // value before scaling
    std::uint32_t type = 0;  // 1 unsigned, 2 signed, 3 IEEE 754 single
    std::uint32_t decimals = 0;

    bool operator==(const ErrorLogRow&) const = default;
};
