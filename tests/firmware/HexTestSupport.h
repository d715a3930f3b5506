#pragma once

#include <gtest/gtest.h>

#include <cstdint>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include "firmware/MemoryImage.h"

// Helpers shared by the Intel HEX tests. ctest runs every case as its own process in one working
// folder, so each case names its files after itself.
inline std::string caseFile(const std::string& suffix) {
    const auto* info = ::testing::UnitTest::GetInstance()->current_test_info();
    std::string name = std::string(info->test_suite_name()) + "_" + info->name();
    for (char& c : name) {
        if (c == '/') c = '_';
    }
    return name + suffix;
}

inline std::string slurp(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void spill(const std::string& path, const std::string& text) {
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << text;
}

// Pseudo-random bytes from a plain linear congruential generator: cheap enough for megabytes in a
// sanitizer build.
inline std::vector<uint8_t> randomBytes(std::size_t n, uint32_t seed) {
    std::vector<uint8_t> bytes(n);
    uint64_t state = seed * 0x9E3779B97F4A7C15ULL + 1;
    for (uint8_t& b : bytes) {
        state = state * 6364136223846793005ULL + 1442695040888963407ULL;
        b = static_cast<uint8_t>(state >> 56);
    }
    return bytes;
}

// The bytes of the image from its lowest address on, gaps as the fill byte: what the writer writes.
inline std::vector<uint8_t> imageBytes(MemoryImage& image, uint64_t count) {
    std::vector<uint8_t> bytes(count);
    image.rewindRead();
    for (uint8_t& b : bytes) image.getByte(b);
    return bytes;
}
