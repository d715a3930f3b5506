#include "ui/ElfSection.h"

#include <cstring>
#include <fstream>

namespace {

// Offsets within the ELF64 file header and section header.
constexpr std::size_t fileHeaderSize = 64;
constexpr std::size_t sectionHeaderSize = 64;
constexpr std::uint32_t sectionNoBits = 8;  // SHT_NOBITS: occupies no file space

template <class T>
T readLe(const char* bytes) {
    T value = 0;
    for (std::size_t i = 0; i < sizeof(T); ++i) {
        value |= static_cast<T>(static_cast<unsigned char>(bytes[i])) << (8 * i);
    }
    return value;
}

class FileReader {
  public:
    explicit FileReader(const std::string& path) : file(path, std::ios::binary) {
        if (file) {
            file.seekg(0, std::ios::end);
            size = static_cast<std::uint64_t>(file.tellg());
        }
    }
    bool ok() const { return static_cast<bool>(file); }
    bool read(std::uint64_t offset, std::uint64_t length, std::vector<char>& out) {
        if (offset > size || length > size - offset) return false;
        out.resize(static_cast<std::size_t>(length));
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        return length == 0 || static_cast<bool>(file.read(out.data(), static_cast<std::streamsize>(length)));
    }

  private:
    std::ifstream file;
    std::uint64_t size = 0;
};

}  // namespace

std::optional<std::vector<char>> readElfSection(const std::string& path, const std::string& name,
                                                std::uint64_t maxSize) {
    FileReader file(path);
    std::vector<char> header;
    if (!file.ok() || !file.read(0, fileHeaderSize, header)) return std::nullopt;
    if (std::memcmp(header.data(),
                    "\x7f"
                    "ELF",
                    4) != 0 ||
        header[4] != 2 /* 64-bit */ || header[5] != 1 /* little-endian */) {
        return std::nullopt;
    }
    const auto sectionTable = readLe<std::uint64_t>(&header[0x28]);
    const auto entrySize = readLe<std::uint16_t>(&header[0x3A]);
    const auto count = readLe<std::uint16_t>(&header[0x3C]);
    const auto namesIndex = readLe<std::uint16_t>(&header[0x3E]);
    if (entrySize < sectionHeaderSize || namesIndex >= count) return std::nullopt;

    std::vector<char> sections;
    if (!file.read(sectionTable, std::uint64_t{entrySize} * count, sections)) return std::nullopt;
    auto entry = [&](std::size_t index) { return &sections[index * entrySize]; };

    const char* namesEntry = entry(namesIndex);
    std::vector<char> names;
    if (!file.read(readLe<std::uint64_t>(namesEntry + 0x18), readLe<std::uint64_t>(namesEntry + 0x20),
                   names)) {
        return std::nullopt;
    }
    for (std::size_t i = 0; i < count; ++i) {
        const char* section = entry(i);
        const auto nameOffset = readLe<std::uint32_t>(section);
        if (nameOffset >= names.size()) continue;
        const std::size_t room = names.size() - nameOffset;
        const std::size_t length = strnlen(&names[nameOffset], room);
        if (length == room || name.compare(0, std::string::npos, &names[nameOffset], length) != 0) continue;
        if (readLe<std::uint32_t>(section + 4) == sectionNoBits) return std::nullopt;
        const auto size = readLe<std::uint64_t>(section + 0x20);
        std::vector<char> bytes;
        if (size > maxSize || !file.read(readLe<std::uint64_t>(section + 0x18), size, bytes))
            return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}
