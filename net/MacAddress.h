#pragma once

#include <array>
#include <cstdint>
#include <string>

// One node's MAC address: the bytes in wire order and their "00:1A:2B:3C:4D:5E" spelling.
struct MacAddress {
    std::array<std::uint8_t, 6> bytes{};
    std::string text;

    MacAddress() = default;
    // Sets both fields together, so that the text always spells the bytes.
    explicit MacAddress(const std::array<std::uint8_t, 6>& wireBytes);
};
