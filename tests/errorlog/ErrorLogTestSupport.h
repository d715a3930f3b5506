/*
 * Helpers shared by the error-log tests: a ready DeviceDescription, an erased page image to lay
 * records into, a one-call decode through ErrorLog, and whole-file byte reading and writing. A
 * test builds a description with testDescription, fills TestPages with marks and records, and
 * passes the description and the bytes to decodeWith, which hands both to ErrorLog::setData and
 * returns its rows.
 */
#pragma once

#include <gtest/gtest.h>
#include <cstdint>

#include <filesystem>
#include <fstream>
#include <initializer_list>
#include <iterator>
#include <string>
#include <vector>

#include "errorlog/DeviceDescription.h"
#include "errorlog/ErrorLog.h"
#include "errorlog/ErrorLogRow.h"

// A description as "pnio.dev" gives one: bit k + 1 has error number k + 1, unsigned values without
// decimals, every bit listed, log codes 1, 2, 3.
inline DeviceDescription testDescription(const std::string& pattern, std::uint16_t pagesize,
                                         std::uint8_t pagecnt, const std::string& pageheader = "AFFEXXXX") {
    DeviceDescription d;
    d.uid = "0x8a1b2c3d";
    d.fwVersion = "1.2.0.15";
    d.itemNumber = 12345;
    d.serialNumber = 678901;
    d.pagesize = pagesize;
    d.pagecnt = pagecnt;
    d.pageheader = pageheader;
    d.errorstruct = pattern;
    d.list = 0xFFFFFFFF;
    for (int k = 0; k < 32; ++k) {
        d.ebits.push_back(k + 1);
        d.ibits.push_back(0x10);
    }
    d.logs = {1, 2, 3};
    return d;
}

// The + 0 promotes the 8-bit pagecnt and markerMode to int so they print as numbers, not
// characters.
inline void PrintTo(const DeviceDescription& d, std::ostream* os) {
    *os << "version " << d.version << ", uid " << d.uid << ", fw " << d.fwVersion << ", item " << d.itemNumber
        << ", serial " << d.serialNumber << ", pages " << d.pagecnt + 0 << " x " << d.pagesize << ", "
        << d.pageheader << ", markers " << d.markerMode + 0 << ", " << d.errorstruct << ", list " << d.list
        << ", ebits " << testing::PrintToString(d.ebits) << ", ibits " << testing::PrintToString(d.ibits)
        << ", logs " << testing::PrintToString(d.logs);
}

// Erased page memory (all 0xFF) with helpers to mark pages and place record bytes.
struct TestPages {
    std::size_t pagesize;
    std::vector<std::uint8_t> bytes;

    // count pages of size bytes each, with every byte 0xFF.
    TestPages(std::size_t size, std::size_t count) : pagesize(size), bytes(size * count, 0xFF) {}
    // Writes the two marker bytes at the start of page.
    void mark(std::size_t page, std::uint8_t m0, std::uint8_t m1) {
        bytes[page * pagesize] = m0;
        bytes[page * pagesize + 1] = m1;
    }
    // Copies record to offset within page; offset plus the record's length must stay inside bytes.
    void put(std::size_t page, std::size_t offset, std::initializer_list<std::uint8_t> record) {
        std::copy(record.begin(), record.end(),
                  bytes.begin() + static_cast<std::ptrdiff_t>(page * pagesize + offset));
    }
};

// onlyListed and kind go to the ErrorLog constructor, and setData hands over the description and
// the raw bytes before the rows are taken.
inline std::vector<ErrorLogRow> decodeWith(const DeviceDescription& d, const std::vector<std::uint8_t>& raw,
                                           bool onlyListed = true, std::int32_t kind = 1) {
    ErrorLog log(kind, onlyListed);
    log.setData(d, raw);
    return log.rows();
}

// A file that cannot be opened gives an empty vector, which is why ShippedFileIsTheScrambledSource
// checks the source is not empty.
inline std::vector<std::uint8_t> readBytes(const std::filesystem::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()};
}

inline void writeBytes(const std::filesystem::path& path, const std::vector<std::uint8_t>& bytes) {
    // trunc drops any earlier content, so a shorter write leaves no stale tail.
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
}
