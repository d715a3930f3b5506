#pragma once

#include <cstdint>
#include <string>

// value in upper-case hexadecimal digits, at least width of them (leading zeros), after "0x" when
// prefix is set.
std::string toHex(uint32_t value, int width, bool prefix = false);

// Appends value as toHex would, without the prefix; the records build their lines with it.
void appendHex(std::string& out, uint32_t value, int width);
