#pragma once

// Helpers of the firmware package tests: a temporary folder, real zip tools as package makers and
// checkers, and file access.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "firmware/FirmwarePackage.h"

namespace packagetest {

// A folder under the system's temporary folder, removed with everything in it.
class TempDir {
  public:
    TempDir() {
        std::string pattern = (std::filesystem::temp_directory_path() / "stelvane-kfu-XXXXXX").string();
        if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("mkdtemp failed");
        path_ = pattern;
    }
    ~TempDir() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;

    const std::filesystem::path& path() const { return path_; }
    std::string file(const std::string& name) const { return (path_ / name).string(); }

  private:
    std::filesystem::path path_;
};

inline std::string bytesOf(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::string& path, const std::string& bytes) {
    const std::filesystem::path parent = std::filesystem::path(path).parent_path();
    if (!parent.empty()) std::filesystem::create_directories(parent);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
}

inline std::string xored(std::string bytes) {
    for (char& c : bytes) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ packageScrambleKey);
    return bytes;
}

// Runs a shell command line; its exit status and standard output.
inline std::pair<int, std::string> run(const std::string& command) {
    std::FILE* pipe = ::popen(command.c_str(), "r");
    if (pipe == nullptr) return {-1, ""};
    std::string output;
    char chunk[4096];
    std::size_t n;
    while ((n = std::fread(chunk, 1, sizeof chunk, pipe)) > 0) output.append(chunk, n);
    const int status = ::pclose(pipe);
    return {WIFEXITED(status) ? WEXITSTATUS(status) : -1, output};
}

inline std::string quoted(const std::string& text) {
    std::string result = "'";
    for (char c : text) {
        if (c == '\'')
            result += "'\\''";
        else
            result += c;
    }
    return result + "'";
}

// Image-like bytes: runs of noise and of repeated patterns, so that deflate has work to do; every
// byte value occurs, NUL and the scramble key included.
inline std::string imageBytes(std::size_t size, std::uint32_t seed) {
    std::string bytes(size, '\0');
    std::uint32_t state = seed * 2654435761u + 1;
    for (std::size_t i = 0; i < size; ++i) {
        state = state * 1664525u + 1013904223u;
        bytes[i] = static_cast<char>((i / 64) % 2 == 0 ? state >> 24 : (i % 7) * 37);
    }
    return bytes;
}

struct Member {
    std::string name;
    std::string bytes;
    // For storedZip only: what the headers claim, so that a test can name a method this reader does
    // not support, the encryption flag or a length the data does not have. The bytes stay as given.
    std::uint16_t method = 0;  // 0 stored, 12 bzip2, 14 lzma
    std::uint16_t flags = 0;   // bit 0: encrypted
    std::optional<std::uint32_t> statedSize = std::nullopt;
};

inline std::uint32_t crc32Of(const std::string& bytes) {
    std::uint32_t crc = 0xFFFFFFFFu;
    for (char c : bytes) {
        crc ^= static_cast<std::uint8_t>(c);
        for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
    }
    return ~crc;
}

// A zip archive of stored members, laid out here from the application note so that the edge-case
// tests need no outside tool: local header and data of each member, the central directory, the end
// record. Duplicate names are written as given.
inline std::string storedZip(const std::vector<Member>& members) {
    const auto le = [](std::string& out, std::uint32_t value, int bytes) {
        for (int i = 0; i < bytes; ++i) out.push_back(static_cast<char>((value >> (8 * i)) & 0xFF));
    };
    std::string local;
    std::string central;
    for (const Member& m : members) {
        const auto size = static_cast<std::uint32_t>(m.bytes.size());
        const std::uint32_t stated = m.statedSize.value_or(size);
        const auto nameLength = static_cast<std::uint32_t>(m.name.size());
        const auto offset = static_cast<std::uint32_t>(local.size());
        local += "PK\x03\x04";
        le(local, 20, 2);  // version needed
        le(local, m.flags, 2);
        le(local, m.method, 2);
        le(local, 0, 4);  // time and date
        le(local, crc32Of(m.bytes), 4);
        le(local, size, 4);
        le(local, stated, 4);
        le(local, nameLength, 2);
        le(local, 0, 2);  // extra field length
        local += m.name + m.bytes;
        central += "PK\x01\x02";
        le(central, 20, 2);  // version made by
        le(central, 20, 2);
        le(central, m.flags, 2);
        le(central, m.method, 2);
        le(central, 0, 4);
        le(central, crc32Of(m.bytes), 4);
        le(central, size, 4);
        le(central, stated, 4);
        le(central, nameLength, 2);
        le(central, 0, 4);  // extra field and comment lengths
        le(central, 0, 4);  // disk number, internal attributes
        le(central, 0, 4);  // external attributes
        le(central, offset, 4);
        central += m.name;
    }
    std::string archive = local + central + "PK\x05\x06";
    le(archive, 0, 4);  // disk numbers
    le(archive, static_cast<std::uint32_t>(members.size()), 2);
    le(archive, static_cast<std::uint32_t>(members.size()), 2);
    le(archive, static_cast<std::uint32_t>(central.size()), 4);
    le(archive, static_cast<std::uint32_t>(local.size()), 4);
    le(archive, 0, 2);  // comment length
    return archive;
}

// Writes an archive with Python's zipfile module, members in the given order (which becomes the
// central directory's order), all stored or all deflated.
inline void makeZipWithPython(const std::string& archive, const std::vector<Member>& members, bool deflated,
                              const TempDir& scratch) {
    std::string script = "import sys, zipfile\n";
    script += "z = zipfile.ZipFile(sys.argv[1], 'w', zipfile.";
    script += deflated ? "ZIP_DEFLATED" : "ZIP_STORED";
    script += ")\n";
    for (std::size_t i = 0; i < members.size(); ++i) {
        const std::string source = scratch.file("py-member-" + std::to_string(i));
        writeBytes(source, members[i].bytes);
        writeBytes(source + ".name", members[i].name);
        script += "z.writestr(open(" + quoted(source + ".name") + ", 'rb').read().decode('latin-1'), open(" +
                  quoted(source) + ", 'rb').read())\n";
    }
    script += "z.close()\n";
    const std::string scriptPath = scratch.file("make-zip.py");
    writeBytes(scriptPath, script);
    const auto [status, output] =
        run("/usr/bin/python3 -W ignore " + quoted(scriptPath) + " " + quoted(archive));
    ASSERT_EQ(status, 0) << output;
}

// Extracts every member with `unzip` into `folder` and expects each to hold the given bytes.
inline void expectUnzipGives(const std::string& archive, const std::vector<Member>& members,
                             const std::string& folder) {
    ASSERT_EQ(run("unzip -qo " + quoted(archive) + " -d " + quoted(folder)).first, 0) << archive;
    for (const Member& m : members) EXPECT_EQ(bytesOf(folder + "/" + m.name), m.bytes) << m.name;
}

}  // namespace packagetest
