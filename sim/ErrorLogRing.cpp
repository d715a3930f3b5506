/*
 * Parses a line-based text description of the error-log ring into an ErrorLogRing and renders it
 * as the 2048-byte image of the log memory. parse() reads settings, then page lines that select
 * the page for the record lines after them, and checks each line against what came before. Any
 * fault throws invalid_argument naming the line. memory() starts from all 0xFF. For each page that
 * is not erased, it zeroes the header, writes the two marker bytes and lays out the records low
 * byte first according to the record pattern.
 */
#include "sim/ErrorLogRing.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <fstream>
#include <iterator>
#include <sstream>
#include <stdexcept>

namespace {

// size is the bytes per record and errorBytes the width of the error field. hasTime means a 2-byte
// time and a 2-byte value follow the error field; otherwise a 4-byte value follows. hasSpare adds
// one byte after those four.
struct PatternInfo {
    const char* name;
    std::size_t size;
    std::size_t errorBytes;
    bool hasTime;
    bool hasSpare;
};

// Each size is the error bytes, plus 4, plus 1 with a spare byte: ETTVVDXX is 1 + 2 + 2 + 1 = 6.
constexpr PatternInfo patterns[] = {
    {"EEEETTVV", 8, 4, true, false},  {"EEEEVVVV", 8, 4, false, false}, {"ETTVVXXX", 5, 1, true, false},
    {"EVVVVXXX", 5, 1, false, false}, {"ETTVVDXX", 6, 1, true, true},
};

const PatternInfo* findPattern(const std::string& name) {
    for (const auto& info : patterns)
        if (name == info.name) return &info;
    return nullptr;
}

[[noreturn]] void fail(std::size_t line, const std::string& what) {
    throw std::invalid_argument("error-log ring, line " + std::to_string(line) + ": " + what);
}

// A number of the given width in bits: decimal or 0x-hex, negative as two's complement, or with a
// '.' an IEEE 754 single (32 bits only).
std::uint32_t number(const std::string& token, unsigned bits, std::size_t line) {
    // Any '.' sends the token down the float path, so "1.5" in a 16-bit field is an error rather
    // than a truncation.
    if (token.find('.') != std::string::npos) {
        if (bits != 32) fail(line, "a float value needs a 32-bit field: " + token);
        float value = 0;
        auto [end, error] = std::from_chars(token.data(), token.data() + token.size(), value);
        if (error != std::errc{} || end != token.data() + token.size()) fail(line, "not a number: " + token);
        std::uint32_t pattern;
        std::memcpy(&pattern, &value, sizeof pattern);
        return pattern;
    }
    // Negative values may reach 2^(bits-1) and positive ones 2^bits - 1. For 16 bits, "-32768" and
    // "65535" pass and "-32769" fails; "-1" stores 0xFFFF. Hex takes a sign too, as in "-0x10".
    bool negative = !token.empty() && token[0] == '-';
    std::string digits = negative ? token.substr(1) : token;
    int base = 10;
    // The size > 2 test leaves a bare "0x" in base 10, where it fails as not a number.
    if (digits.size() > 2 && digits[0] == '0' && (digits[1] == 'x' || digits[1] == 'X')) {
        digits = digits.substr(2);
        base = 16;
    }
    std::uint64_t magnitude = 0;
    auto [end, error] = std::from_chars(digits.data(), digits.data() + digits.size(), magnitude, base);
    if (digits.empty() || error != std::errc{} || end != digits.data() + digits.size())
        fail(line, "not a number: " + token);
    const std::uint64_t limit = negative ? (std::uint64_t{1} << (bits - 1)) : (std::uint64_t{1} << bits) - 1;
    if (magnitude > limit) fail(line, "does not fit " + std::to_string(bits) + " bits: " + token);
    // bits is at most 32, so the shift stays within the 64-bit type.
    const std::uint64_t mask = (std::uint64_t{1} << bits) - 1;
    return static_cast<std::uint32_t>((negative ? (0 - magnitude) : magnitude) & mask);
}

// Sizes and indexes accept anything that fits 32 bits, hex included.
std::size_t size(const std::string& token, std::size_t line) { return number(token, 32, line); }

void putLittleEndian(std::vector<std::uint8_t>& memory, std::size_t at, std::uint32_t value,
                     std::size_t bytes) {
    // No bounds check; memory() checks that the record fits its page before calling. Example:
    // 0x1234 over 2 bytes stores 34 then 12.
    for (std::size_t i = 0; i < bytes; ++i) memory[at + i] = static_cast<std::uint8_t>(value >> (8 * i));
}

}  // namespace

// Returns 0 while the pattern is empty or unknown.
std::size_t ErrorLogRing::recordSize() const {
    const PatternInfo* info = findPattern(pattern);
    return info ? info->size : 0;
}

// Text after '#' is dropped, and tokens are split on whitespace. A page line points `page` at the
// entry its records go to, until the next page line.
ErrorLogRing ErrorLogRing::parse(const std::string& text) {
    ErrorLogRing ring;
    std::istringstream lines(text);
    std::string lineText;
    std::size_t line = 0;
    ErrorLogRingPage* page = nullptr;
    while (std::getline(lines, lineText)) {
        ++line;
        lineText = lineText.substr(0, lineText.find('#'));
        std::istringstream words(lineText);
        std::vector<std::string> tokens{std::istream_iterator<std::string>(words),
                                        std::istream_iterator<std::string>()};
        if (tokens.empty()) continue;
        const std::string& key = tokens[0];
        auto expect = [&](std::size_t count) {
            if (tokens.size() != count)
                fail(line, "'" + key + "' takes " + std::to_string(count - 1) + " value(s)");
        };
        if (key == "pagesize") {
            expect(2);
            ring.pageSize = size(tokens[1], line);
        } else if (key == "pagecount") {
            expect(2);
            // Pages are sized from pagecount at the first page line. Keeping the count fixed after
            // that means later resizes do not reallocate, so the `page` pointer stays valid.
            if (!ring.pages.empty()) fail(line, "pagecount after the first page");
            ring.pageCount = size(tokens[1], line);
        } else if (key == "headerlength") {
            expect(2);
            ring.headerLength = size(tokens[1], line);
            if (ring.headerLength < 2) fail(line, "the page header holds at least the two marker bytes");
        } else if (key == "pattern") {
            expect(2);
            if (!findPattern(tokens[1])) fail(line, "unknown record pattern " + tokens[1]);
            ring.pattern = tokens[1];
        } else if (key == "markers") {
            expect(2);
            if (tokens[1] != "0" && tokens[1] != "1") fail(line, "markers is 0 or 1");
            ring.markerMode = tokens[1] == "1" ? 1 : 0;
        } else if (key == "page") {
            expect(3);
            if (ring.pageSize == 0 || ring.pageCount == 0) fail(line, "pagesize and pagecount come first");
            // Example: pagesize 256 with pagecount 8 fills exactly 2048 bytes, and pagecount 9
            // fails.
            if (ring.pageSize * ring.pageCount > memorySize)
                fail(line, "the pages exceed the 2048 bytes of log memory");
            if (ring.headerLength > ring.pageSize) fail(line, "the page header exceeds the page");
            ring.pages.resize(ring.pageCount);
            const std::size_t index = size(tokens[1], line);
            if (index >= ring.pageCount) fail(line, "no page " + tokens[1]);
            page = &ring.pages[index];
            if (tokens[2] == "current")
                page->mark = ErrorLogRingPage::Mark::current;
            else if (tokens[2] == "oldest")
                page->mark = ErrorLogRingPage::Mark::oldest;
            else if (tokens[2] == "used")
                page->mark = ErrorLogRingPage::Mark::used;
            else
                fail(line, "a page is current, oldest or used");
        } else if (key == "record") {
            const PatternInfo* info = findPattern(ring.pattern);
            if (!info) fail(line, "pattern comes before the records");
            if (!page) fail(line, "a record needs a page line before it");
            // The fields are error, time and value, or error and value. Only a spare pattern takes
            // one optional extra number.
            const std::size_t fields = info->hasTime ? 3 : 2;
            if (tokens.size() != 1 + fields && !(info->hasSpare && tokens.size() == 2 + fields))
                fail(line, std::string("a record of ") + info->name + " takes " + std::to_string(fields) +
                               " numbers");
            ErrorLogRingRecord record;
            record.error = number(tokens[1], static_cast<unsigned>(info->errorBytes * 8), line);
            if (info->hasTime) {
                // In time patterns the value is parsed as 16 bits, matching its 2-byte slot.
                record.time = static_cast<std::uint16_t>(number(tokens[2], 16, line));
                record.value = number(tokens[3], 16, line);
            } else {
                record.value = number(tokens[2], 32, line);
            }
            if (info->hasSpare && tokens.size() == 5)
                record.spare = static_cast<std::uint8_t>(number(tokens[4], 8, line));
            // Example: with pagesize 256, headerlength 4 and a 6-byte pattern, 4 + 42 × 6 = 256,
            // so the 42nd record fits and the 43rd fails.
            if (ring.headerLength + (page->records.size() + 1) * info->size > ring.pageSize)
                fail(line, "the page is full");
            page->records.push_back(record);
        } else {
            fail(line, "unknown key '" + key + "'");
        }
    }
    // These checks run after the last line and report its number. They also catch input with no
    // page lines at all.
    if (ring.pattern.empty()) fail(line, "no pattern");
    if (ring.pageSize == 0 || ring.pageCount == 0) fail(line, "no pagesize or pagecount");
    if (ring.pageSize * ring.pageCount > memorySize)
        fail(line, "the pages exceed the 2048 bytes of log memory");
    // Gives a description without page lines its full pageCount entries.
    ring.pages.resize(ring.pageCount);
    return ring;
}

ErrorLogRing ErrorLogRing::load(const std::string& path) {
    std::ifstream file(path);
    if (!file) throw std::invalid_argument("error-log ring: cannot read " + path);
    return parse(std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}

// Bytes outside written pages stay 0xFF. Pages that would pass the 2048 bytes, and pages with an
// unusable header length, are skipped, so a ring built directly, without parse(), still renders.
std::vector<std::uint8_t> ErrorLogRing::memory() const {
    std::vector<std::uint8_t> bytes(memorySize, 0xFF);
    const PatternInfo* info = findPattern(pattern);
    if (!info) return bytes;
    for (std::size_t p = 0; p < pages.size() && (p + 1) * pageSize <= memorySize; ++p) {
        const ErrorLogRingPage& page = pages[p];
        if (page.mark == ErrorLogRingPage::Mark::erased || headerLength < 2 || headerLength > pageSize)
            continue;
        const std::size_t start = p * pageSize;
        std::uint8_t m0 = 'B';
        std::uint8_t m1 = 0x00;
        // Marker bytes are as follows. With markerMode 1: current is 'C',00, oldest is 'B',00 and
        // used is 'F',00. With markerMode 0: current is 'B',FF, oldest is 'B','S' and used is
        // 'B',00.
        switch (page.mark) {
            case ErrorLogRingPage::Mark::current:
                m0 = markerMode == 1 ? 'C' : 'B';
                m1 = markerMode == 1 ? 0x00 : 0xFF;
                break;
            case ErrorLogRingPage::Mark::oldest:
                m1 = markerMode == 1 ? 0x00 : 'S';
                break;
            default:
                m0 = markerMode == 1 ? 'F' : 'B';
                break;
        }
        std::fill_n(bytes.begin() + static_cast<std::ptrdiff_t>(start), headerLength, 0x00);
        bytes[start] = m0;
        bytes[start + 1] = m1;
        std::size_t at = start + headerLength;
        for (const ErrorLogRingRecord& record : page.records) {
            // Records that would cross the page end are left out; parse() refuses them, but a ring
            // built directly may hold them.
            if (at + info->size > start + pageSize) break;
            putLittleEndian(bytes, at, record.error, info->errorBytes);
            std::size_t field = at + info->errorBytes;
            if (info->hasTime) {
                putLittleEndian(bytes, field, record.time, 2);
                // Only the low 2 bytes of the value are written in time patterns.
                putLittleEndian(bytes, field + 2, record.value, 2);
            } else {
                putLittleEndian(bytes, field, record.value, 4);
            }
            // The spare byte follows the 4 bytes of time and value.
            if (info->hasSpare) bytes[field + 4] = record.spare;
            at += info->size;
        }
    }
    return bytes;
}
