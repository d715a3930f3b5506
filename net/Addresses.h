#pragma once

#include <array>
#include <cstdint>
#include <string>

// Conversions between the forms in which IPv4 and MAC addresses travel through the tool. An IPv4 value
// has the first octet in bits 0-7, so its four bytes in memory are in network order.

// "a.b.c.d" -> IPv4 value; each part is read like std::stoi (leading blanks and a sign allowed, stops at
// the first non-digit) and keeps its low 8 bits ("10.0.0.300" gives 10.0.0.44). "" and "-" mean
// 0.0.0.0. Throws std::invalid_argument for a part that is no number, std::out_of_range for a number
// beyond 32 bits and for a text of fewer than four parts.
std::uint32_t stringToIp(std::string text);

std::string ipToString(std::uint32_t ip);

// The six bytes as decimal numbers joined by ":" (0:27:255:1:2:10).
std::string macToString(const std::uint8_t* mac);

// Six hexadecimal parts separated by ":", each keeping its low 8 bits. Throws like stringToIp for a
// part that is no number and for fewer than six parts.
std::array<std::uint8_t, 6> stringToMac(const std::string& text);

bool ipBytesEqual(const std::uint8_t* a, const std::uint8_t* b);
bool ipValuesEqual(std::uint32_t a, std::uint32_t b);
bool macBytesEqual(const std::uint8_t* a, const std::uint8_t* b);
