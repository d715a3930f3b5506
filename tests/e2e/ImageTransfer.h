#pragma once

// Firmware images for the transfer tests: reproducible bytes, what a file holds, and the log the
// update writes for one image.

#include <algorithm>
#include <cstdint>
#include <fstream>
#include <iterator>
#include <regex>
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

// A block sent again because a loaded machine took over a second to acknowledge it is no fault here.
inline std::vector<std::string> withoutResends(std::vector<std::string> lines) {
    const std::regex resend("Send (packets )?No\\.[0-9]+\\.");
    lines.erase(std::remove_if(lines.begin(), lines.end(),
                               [&](const std::string& line) { return std::regex_match(line, resend); }),
                lines.end());
    return lines;
}

// What the TFTP server and the update thread log for an image of `size` bytes that goes through: one
// line per block, block numbers wrapping from 65535 to 1.
inline std::vector<std::string> expectedServerLog(std::size_t size) {
    std::vector<std::string> lines{"=TFTP Protocol - Server Side=",
                                   "",
                                   "=============================",
                                   "Winsock is started",
                                   "Listening to port 69",
                                   "The opcode is RRQ",
                                   "Read the file",
                                   "Read the file (wait_r_resp)",
                                   "File used: TestFile1.a51"};
    const std::size_t blocks = size / 512 + 1;
    for (std::size_t i = 0; i < blocks; ++i) {
        const std::size_t bytes = i + 1 < blocks ? 512 : size % 512;
        lines.push_back("Send packets No." + std::to_string(i % 65535 + 1) + " = " +
                        std::to_string(bytes + 4) + "B");
    }
    for (const char* end : {"Download successful", "firmware update successful", "server stopped", "DONE"})
        lines.push_back(end);
    return lines;
}
