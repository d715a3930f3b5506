#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// The bytes of one named section of a 64-bit little-endian ELF file, read from disk with every offset
// and size checked against the file; nothing when the file is no such ELF file, has no such section,
// or the section is larger than maxSize.
std::optional<std::vector<char>> readElfSection(const std::string& path, const std::string& name,
                                                std::uint64_t maxSize);
