/*
 * Builds, checks, reads back and decodes .kel error-log images. setData lays out a version-2
 * header from a DeviceDescription, appends its CRC-16/XMODEM, pads it with 0xFF to 256 bytes and
 * puts the raw log bytes after it; loadKel fills the same `image` member from a file. readHeader
 * runs checkHeader, which recomputes the CRC over the header up to the end mark, and only on
 * success parseHeader, which fills `description` back from the header's fixed offsets. decode
 * picks the record size from the record pattern and hands over to decodePages. The `crc` member is
 * scratch shared by the build and the check.
 */
#include "errorlog/ErrorLog.h"

#include <algorithm>
#include <array>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string_view>

#include "errorlog/DeviceFile.h"
#include "errorlog/ErrorTexts.h"
#include "net/Diagnostics.h"
#include "net/Platform.h"

namespace {

// 16 characters filling bytes 0-15, so the two-byte version starts at 16 and the UID at 18.
constexpr std::string_view kelMagic = "-KORVA ErrorLog-";
constexpr std::size_t versionOffset = 16;
constexpr std::uint32_t uidOffset = 18;

// Where the fields of a header version lie. Both versions hold the layout fields in the same order
// from the page size on; version 2 puts the serial number, item number and firmware version
// (offsets 22, 26, 30) before them.
struct HeaderLayout {
    // Offset of the page size; page count, patterns, list, error bits and value codes follow at
    // fixed distances from it.
    std::uint32_t pagesize;
    // Offset of the first log code; the codes run up to the end mark.
    std::uint32_t logCodes;
    // Whether serial number, item number and firmware version are stored at 22, 26 and 30.
    bool hasIdentity;
};
// Version 1 lacks the 12 identity bytes, so its fields start 12 bytes earlier: 22 instead of 34,
// 110 instead of 122.
constexpr HeaderLayout headerLayoutV1{22, 110, false};
constexpr HeaderLayout headerLayoutV2{34, 122, true};

// Null for any version other than 1 or 2; both callers give up on such a header.
const HeaderLayout* headerLayoutOf(std::uint16_t version) {
    if (version == 1) return &headerLayoutV1;
    if (version == 2) return &headerLayoutV2;
    return nullptr;
}
constexpr std::uint8_t endMark = 0xFF;

// The four numbers of a "%d.%d.%d.%d" text, low byte of each; parts from the first one that is no
// decimal number on stay 0 (the identity read-out spells its parts in hex, "2.10.a.0").
std::array<std::uint8_t, 4> firmwareVersionBytes(std::string_view text) {
    std::array<std::uint8_t, 4> bytes{};
    std::size_t i = 0;
    for (std::size_t part = 0; part < bytes.size(); ++part) {
        if (part > 0) {
            // Parts must be joined by a single '.'; anything else ends the scan with the remaining
            // parts left 0.
            if (i >= text.size() || text[i] != '.') break;
            ++i;
        }
        // Like "%d": any white space (C locale) may stand before a number, none between sign and digits.
        while (i < text.size() && std::string_view(" \t\n\v\f\r").find(text[i]) != std::string_view::npos)
            ++i;
        bool negative = false;
        if (i < text.size() && (text[i] == '-' || text[i] == '+')) negative = text[i++] == '-';
        if (i >= text.size() || text[i] < '0' || text[i] > '9') break;
        std::uint32_t value = 0;
        for (; i < text.size() && text[i] >= '0' && text[i] <= '9'; ++i)
            value = value * 10 + static_cast<std::uint32_t>(text[i] - '0');
        bytes[part] = static_cast<std::uint8_t>(negative ? 0u - value : value);
    }
    return bytes;
}

std::string patternOf(const std::vector<std::uint8_t>& image, std::uint32_t offset) {
    // Eight header bytes as text, e.g. the record pattern at offset 46 of a version-2 header.
    const auto bytes = ByteReader(image).clipped(offset, 8).rest();
    return std::string(bytes.begin(), bytes.end());
}

std::vector<std::int32_t> codesOf(const std::vector<std::uint8_t>& image, std::uint32_t offset) {
    const auto bytes = ByteReader(image).clipped(offset, 32).rest();
    // Each byte widens to 0..255, so a code written from a negative int32 comes back as its low
    // byte, e.g. -1 as 255.
    return std::vector<std::int32_t>(bytes.begin(), bytes.end());
}

}  // namespace

std::string toHexByte(std::uint32_t value) {
    char buffer[16];
    // "%02x" pads to two digits but never cuts: 5 gives "05", 0x123 gives "123".
    std::snprintf(buffer, sizeof buffer, "%02x", value);
    return buffer;
}

ErrorLog::ErrorLog(std::int32_t kind, bool onlyListedEntries)
    : onlyListed(onlyListedEntries), headerText(kelMagic.begin(), kelMagic.end()) {
    // Kinds outside errorTexts leave `texts` empty.
    if (kind >= 0 && static_cast<std::size_t>(kind) < errorTexts.size())
        for (auto text : errorTexts[static_cast<std::size_t>(kind)]) texts.emplace_back(text);
}

void ErrorLog::addHeaderByte(std::uint8_t byte) { header.push_back(byte); }

void ErrorLog::crcUpdate(std::uint8_t byte) {
    // Folds one byte into `crc`, which setData and checkHeader each reset to 0 before their pass.
    crc = crc16XmodemUpdate(static_cast<std::uint16_t>(crc), byte);
}

void ErrorLog::padHeader() {
    while (header.size() < headerSize) header.push_back(0xFF);
}

void ErrorLog::setData(DeviceDescription newDescription, std::vector<std::uint8_t> rawBytes) {
    description.reset();
    raw.clear();
    description = std::move(newDescription);
    raw = std::move(rawBytes);
    header.clear();
    image.clear();

    // Most significant byte first, as checkHeader's u16be and parseHeader's fromBigEndian read it
    // back.
    auto add32 = [this](std::uint32_t value) {
        for (int shift = 24; shift >= 0; shift -= 8) addHeaderByte(static_cast<std::uint8_t>(value >> shift));
    };
    // Keeps only letters of the given alphabet; parseHeader's fixed offsets hold only when the
    // page header has eight letters of AFEX and the record pattern eight of ETVXD, since each
    // dropped letter moves every later field.
    auto addLetters = [this](const std::string& text, std::string_view alphabet) {
        for (char c : text)
            if (alphabet.find(c) != std::string_view::npos) addHeaderByte(static_cast<std::uint8_t>(c));
    };

    for (std::uint8_t byte : headerText) addHeaderByte(byte);
    // With the zero byte ahead of it, offset 16 reads as the big-endian version 2.
    addHeaderByte(0x00);
    addHeaderByte(static_cast<std::uint8_t>(writtenVersion));
    // The UID text holds an 'x', so parseNumber reads it as hex.
    add32(parseNumber(description.uid));
    add32(description.serialNumber);
    add32(description.itemNumber);
    for (std::uint8_t byte : firmwareVersionBytes(description.fwVersion)) addHeaderByte(byte);
    // Page size at 34-35, page count at 36, page-header letters from 37, as headerLayoutV2
    // expects.
    addHeaderByte(static_cast<std::uint8_t>(description.pagesize >> 8));
    addHeaderByte(static_cast<std::uint8_t>(description.pagesize));
    addHeaderByte(description.pagecnt);
    addLetters(description.pageheader, "AFEX");
    addHeaderByte(description.markerMode);
    addLetters(description.errorstruct, "ETVXD");
    // With eight letters in each pattern: marker mode at 45, record pattern 46-53, list 54-57,
    // error bits 58-89, value codes 90-121, log codes from 122.
    add32(description.list);
    for (auto value : description.ebits) addHeaderByte(static_cast<std::uint8_t>(value));
    for (auto value : description.ibits) addHeaderByte(static_cast<std::uint8_t>(value));
    for (auto value : description.logs) addHeaderByte(static_cast<std::uint8_t>(value));
    // After three log codes the end mark lands at 125; checkHeader scans for it to find where the
    // CRC starts.
    addHeaderByte(endMark);

    crc = 0;
    // The CRC covers bytes 0 through the end mark and is stored big-endian right after it.
    for (std::uint8_t byte : header) crcUpdate(byte);
    addHeaderByte(static_cast<std::uint8_t>(crc >> 8));
    addHeaderByte(static_cast<std::uint8_t>(crc));
    padHeader();

    // Header first, so the raw log bytes start at offset 256.
    image = header;
    image.insert(image.end(), raw.begin(), raw.end());
}

std::int32_t ErrorLog::checkHeader() {
    ByteReader fields = ByteReader(image).window(0, headerSize);
    const auto magic = fields.span(headerText.size());
    if (!fields.ok()) return -2;
    // Computed now but tested only at the end, so a wrong magic and a bad CRC both give -2.
    const bool magicMatches = std::equal(headerText.begin(), headerText.end(), magic.begin());
    fields.seek(versionOffset);
    // Other versions lay their fields out in ways this reader does not know.
    const HeaderLayout* layout = headerLayoutOf(fields.u16be());
    if (layout == nullptr) return -2;
    // The log codes end with the end mark, which the CRC follows; both must lie inside the header.
    fields.seek(layout->logCodes);
    // Scans byte by byte from the first log code and stops just past the end mark, or when a read
    // leaves the 256-byte window.
    while (fields.ok() && fields.u8() != endMark) {
    }
    // Just past the end mark, e.g. 126 for a version-2 header with three log codes, so the CRC
    // runs over bytes 0 to 125.
    const std::size_t checked = fields.position();
    storedCrc = fields.u16be();
    if (!fields.ok()) return -2;
    crc = 0;
    for (std::uint8_t byte : ByteReader(image).window(0, checked).rest()) crcUpdate(byte);
    return (crc == storedCrc && magicMatches) ? 0 : -2;
}

void ErrorLog::readPageHeaderPattern(std::uint32_t offset) {
    description.pageheader = patternOf(image, offset);
}

void ErrorLog::readRecordPattern(std::uint32_t offset) { description.errorstruct = patternOf(image, offset); }

void ErrorLog::readErrorBits(std::uint32_t offset) { description.ebits = codesOf(image, offset); }

void ErrorLog::readValueCodes(std::uint32_t offset) { description.ibits = codesOf(image, offset); }

void ErrorLog::readLogCodes(std::uint32_t offset) {
    description.logs.clear();
    // Not limited to three codes: every byte up to the end mark or the end of the image becomes a
    // code.
    ByteReader codes = ByteReader(image).clipped(offset, image.size());
    for (std::uint8_t code = 0; codes.remaining() > 0 && (code = codes.u8()) != endMark;)
        description.logs.push_back(code);
}

void ErrorLog::readFirmwareVersion(std::uint32_t offset) {
    description.fwVersion.clear();
    for (std::uint8_t part : ByteReader(image).clipped(offset, 4).rest()) {
        if (!description.fwVersion.empty()) description.fwVersion += '.';
        description.fwVersion += std::to_string(part);
    }
}

void ErrorLog::parseHeader() {
    ByteReader version = ByteReader(image).window(versionOffset, 2);
    const std::uint16_t number = version.u16be();
    // Nothing changes when the two version bytes cannot be read.
    if (!version.ok()) return;
    // Set before the layout check, so an unknown version is recorded while every other field keeps
    // its old value.
    description.version = number;
    const HeaderLayout* layout = headerLayoutOf(description.version);
    if (layout == nullptr) return;
    description.uid = "0x0" + toHexByte(fromBigEndian<std::uint32_t>(image, uidOffset, 4));
    description.pagesize =
        static_cast<std::uint16_t>(fromBigEndian<std::int16_t>(image, layout->pagesize, 2));
    description.pagecnt =
        static_cast<std::uint8_t>(fromBigEndian<std::int8_t>(image, layout->pagesize + 2, 1));
    readPageHeaderPattern(layout->pagesize + 3);
    description.markerMode =
        static_cast<std::uint8_t>(fromBigEndian<std::int8_t>(image, layout->pagesize + 11, 1));
    readRecordPattern(layout->pagesize + 12);
    description.list =
        static_cast<std::uint32_t>(fromBigEndian<std::int32_t>(image, layout->pagesize + 20, 4));
    readErrorBits(layout->pagesize + 24);
    readValueCodes(layout->pagesize + 56);
    readLogCodes(layout->logCodes);
    // Version 1 stores no identity, so it reads as zeros and "n/a".
    if (layout->hasIdentity) {
        description.itemNumber = static_cast<std::uint32_t>(fromBigEndian<std::int32_t>(image, 26, 4));
        description.serialNumber = static_cast<std::uint32_t>(fromBigEndian<std::int32_t>(image, 22, 4));
        readFirmwareVersion(30);
    } else {
        description.itemNumber = 0;
        description.serialNumber = 0;
        description.fwVersion = "n/a";
    }
}

std::uint32_t ErrorLog::parseNumber(const std::string& text) const {
    // An 'x' anywhere chooses hex: "0x1a" gives 26, "12" gives 12, and "abc", read as decimal,
    // gives 0.
    if (text.find('x') != std::string::npos) return parseHexInt(text);
    return static_cast<std::uint32_t>(parseDecimalInt(text).value_or(0));
}

std::pair<std::vector<ErrorLogRow>, std::int32_t> ErrorLog::loadKel(const std::string& path) {
    image.clear();
    std::error_code error;
    // The size check applies only to regular files; for anything else the bounded loop below
    // decides.
    if (std::filesystem::is_regular_file(path, error)) {
        const auto size = std::filesystem::file_size(path, error);
        if (!error && size > maxKelFileSize) return {{}, -2};
        if (!error) image.reserve(static_cast<std::size_t>(size));
    }
    std::ifstream file(path, std::ios::binary);
    // Bounded, so that a device or pipe chosen by mistake cannot keep the reader busy for ever.
    std::array<char, 4096> chunk;
    // Stops once more than maxKelFileSize bytes are in, so at most one chunk beyond the limit is
    // read before the -2 below.
    while (file && image.size() <= maxKelFileSize) {
        file.read(chunk.data(), chunk.size());
        image.insert(image.end(), chunk.begin(), chunk.begin() + file.gcount());
    }
    // A missing or unreadable path also ends here, with -1.
    if (image.empty()) {
        writeDiagnostic(DiagnosticStream::standardOutput, "kel not set");
        return {{}, -1};
    }
    // Only a header that passes the check reaches rows().
    if (image.size() > maxKelFileSize || readHeader() != 0) return {{}, -2};
    return {rows(), 0};
}

bool ErrorLog::saveKel(const std::string& path) const {
    std::string target = path;
    // The suffix compare is case-sensitive: "log.KEL" is written as "log.KEL.kel".
    if (target.size() < 4 || target.compare(target.size() - 4, 4, ".kel") != 0) target += ".kel";
    return writeWholeFile(target, image.data(), image.size());
}

std::int32_t ErrorLog::readHeader() {
    const std::int32_t result = checkHeader();
    // parseHeader runs only on a header that passed, so a failed check leaves `description` as it
    // was.
    if (result == 0) parseHeader();
    return result;
}

std::vector<ErrorLogRow> ErrorLog::rows() {
    // decode receives a copy of `image`, stores it back and checks the header again itself.
    readHeader();
    return decode(image);
}

std::vector<ErrorLogRow> ErrorLog::decode(std::vector<std::uint8_t> newImage) {
    image = std::move(newImage);
    readHeader();
    const std::string& pattern = description.errorstruct;
    // The record size counts the letters before the X padding: EEEETTVV is 8, ETTVVXXX 5, ETTVVDXX
    // 6.
    if (pattern == "EEEETTVV" || pattern == "EEEEVVVV") return decodePages<8>();
    if (pattern == "ETTVVXXX" || pattern == "EVVVVXXX") return decodePages<5>();
    if (pattern == "ETTVVDXX") return decodePages<6>();
    // Any other pattern gives no rows.
    return {};
}
