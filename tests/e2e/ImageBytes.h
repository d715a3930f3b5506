#pragma once

// Firmware images for the transfer tests: reproducible bytes, and what a file holds.

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

// `size` bytes from a linear congruential sequence started at `seed`: no two images of different
// seeds alike, none compressible to nothing.
inline std::vector<std::uint8_t> makeImage(std::size_t size, std::uint32_t seed = 0x12345678) {
    std::vector<std::uint8_t> image(size);
    std::uint32_t state = seed;
    for (auto& byte : image) {
        state = state * 1103515245 + 12345;
        byte = static_cast<std::uint8_t>(state >> 16);
    }
    return image;
}

inline std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
