#pragma once

#include <QString>
#include <cstdint>

// Whether at least two of the bits 0 to 30 of `code` are set; bit 31 does not count.
bool hasSeveralBits(std::int32_t code);

// The "Error Number" column of a row: "0x" and the code in upper-case hexadecimal digits, at least two
// when the code has several bits (the special entries 'A', 'B', 'C' among them), otherwise eight.
QString errorNumberText(std::uint32_t code);
