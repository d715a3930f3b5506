/*
 * Finds one named section in a 64-bit little-endian ELF file in three steps: the file header gives
 * the section table, the table gives the section-name table, and each entry's name is then
 * compared. FileReader knows the file's size and refuses any read outside it, while ByteReader
 * parses the read buffers. Every failed check returns nothing.
 */
#include "ui/ElfSection.h"

#include <algorithm>
#include <fstream>
#include <iterator>
#include <utility>

#include "net/ByteReader.h"

namespace {

// Offsets within the ELF64 file header and section header.
constexpr std::size_t fileHeaderSize = 64;
// Each field is read within the first 64 bytes of an entry; a larger e_shentsize is accepted and
// its extra bytes are ignored.
constexpr std::size_t sectionHeaderSize = 64;
constexpr std::uint32_t sectionNoBits = 8;  // SHT_NOBITS: occupies no file space

constexpr std::uint8_t elfMagic[4] = {0x7F, 'E', 'L', 'F'};

ByteReader bytesOf(const std::vector<char>& bytes) {
    return ByteReader(reinterpret_cast<const std::uint8_t*>(bytes.data()), bytes.size());
}

class FileReader {
  public:
    // The size is measured once, by seeking to the end; each later read is checked against it.
    explicit FileReader(const std::string& path) : file(path, std::ios::binary) {
        if (file) {
            file.seekg(0, std::ios::end);
            size = static_cast<std::uint64_t>(file.tellg());
        }
    }
    bool ok() const { return static_cast<bool>(file); }
    bool read(std::uint64_t offset, std::uint64_t length, std::vector<char>& out) {
        // The check is written as length > size - offset so the sum cannot overflow. For example,
        // size 100, offset 90 and length 20 gives 20 > 10, so the read is refused.
        if (offset > size || length > size - offset) return false;
        out.resize(static_cast<std::size_t>(length));
        // clear() drops eof or fail flags left by an earlier read, which would otherwise make
        // seekg and read fail.
        file.clear();
        file.seekg(static_cast<std::streamoff>(offset));
        // A zero-length read succeeds without touching the stream.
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
    std::vector<char> headerBytes;
    if (!file.ok() || !file.read(0, fileHeaderSize, headerBytes)) return std::nullopt;
    ByteReader header = bytesOf(headerBytes);
    const auto magic = header.span(4);
    const std::uint8_t elfClass = header.u8();
    const std::uint8_t byteOrder = header.u8();
    if (!header.ok() || !std::equal(magic.begin(), magic.end(), std::begin(elfMagic)) ||
        elfClass != 2 /* 64-bit */ || byteOrder != 1 /* little-endian */) {
        return std::nullopt;
    }
    // These are the ELF64 header fields e_shoff at 0x28 and, from 0x3A, e_shentsize, e_shnum and
    // e_shstrndx.
    header.seek(0x28);
    const std::uint64_t sectionTable = header.u64le();
    header.seek(0x3A);
    const std::uint16_t entrySize = header.u16le();
    const std::uint16_t count = header.u16le();
    const std::uint16_t namesIndex = header.u16le();
    // With a count of zero, every namesIndex is rejected.
    if (!header.ok() || entrySize < sectionHeaderSize || namesIndex >= count) return std::nullopt;

    std::vector<char> sectionBytes;
    // The product is taken in 64 bits, so 16-bit sizes times 16-bit counts cannot overflow.
    if (!file.read(sectionTable, std::uint64_t{entrySize} * count, sectionBytes)) return std::nullopt;
    const ByteReader sections = bytesOf(sectionBytes);
    // The offset and size of a section's bytes in the file.
    auto place = [](ByteReader entry) {
        // These are sh_offset and sh_size, at 0x18 in a section header.
        entry.seek(0x18);
        const std::uint64_t offset = entry.u64le();
        const std::uint64_t size = entry.u64le();
        return std::pair{offset, size};
    };

    const auto [namesOffset, namesSize] =
        place(sections.window(std::size_t{namesIndex} * entrySize, entrySize));
    std::vector<char> nameBytes;
    if (!file.read(namesOffset, namesSize, nameBytes)) return std::nullopt;
    const ByteReader names = bytesOf(nameBytes);
    for (std::size_t i = 0; i < count; ++i) {
        ByteReader section = sections.window(i * entrySize, entrySize);
        // These are sh_name and sh_type, the first two words of the entry.
        const std::uint32_t nameOffset = section.u32le();
        const std::uint32_t type = section.u32le();
        // A name counts only when its zero byte lies inside the name table.
        if (nameOffset >= names.length()) continue;
        const std::string text = names.window(nameOffset, names.length() - nameOffset).text();
        // The name is closed only if a byte follows it inside the table. For example, a table of
        // length 10 with offset 6 and text "abcd" gives 6 + 4 = 10, which is not less than 10, so
        // the entry is skipped.
        const bool closed = nameOffset + text.size() < names.length();
        if (!closed || text != name) continue;
        // The first entry with the name decides the result: a section with no file bytes ends the
        // search with nothing.
        if (type == sectionNoBits) return std::nullopt;
        const auto [offset, size] = place(section);
        std::vector<char> bytes;
        // The size is compared with maxSize before any buffer is allocated.
        if (size > maxSize || !file.read(offset, size, bytes)) return std::nullopt;
        return bytes;
    }
    return std::nullopt;
}
