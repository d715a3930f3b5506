/*
 * Tests for ErrorLogRing, which turns a line-based text into a 2048-byte error-log image. The text
 * sets page size, page count, header length, record pattern and marker mode, then gives page and
 * record lines. Parameterised cases check how records of each pattern are laid out after the page
 * header and how pages are marked as current, oldest or used. Other cases check which texts are
 * refused with a std::invalid_argument naming the line and the reason. Further tests load every
 * shipped ring file and check that a Sensor fills its error-log memory from the ring option,
 * refusing a bad ring or a ring given together with a file.
 */
#include <gtest/gtest.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "sim/ErrorLogRing.h"
#include "sim/Sensor.h"
#include "tests/ParamName.h"

namespace {

// Copies count bytes starting at offset at; there is no bounds check, so callers keep at + count
// within memory.
std::vector<std::uint8_t> bytesAt(const std::vector<std::uint8_t>& memory, std::size_t at,
                                  std::size_t count) {
    return {memory.begin() + static_cast<std::ptrdiff_t>(at),
            memory.begin() + static_cast<std::ptrdiff_t>(at + count)};
}

// pattern and record are spliced into the ring text, and bytes is what must appear right after the
// three-byte header of page 1.
struct RecordCase {
    const char* pattern;
    const char* record;
    std::vector<std::uint8_t> bytes;  // the record as stored, little-endian fields
};

// Shows only the pattern when gtest prints this parameter.
void PrintTo(const RecordCase& c, std::ostream* os) { *os << c.pattern; }

class ErrorLogRingRecords : public testing::TestWithParam<RecordCase> {};

TEST_P(ErrorLogRingRecords, AreStoredLittleEndianAfterThePageHeader) {
    const std::string text = std::string("pagesize 64\npagecount 2\nheaderlength 3\npattern ") +
                             GetParam().pattern + "\npage 1 current\nrecord " + GetParam().record + "\n";
    // With pagesize 64, page 1 starts at byte 64; its three-byte header reads 'B', 0xFF, 0x00, so
    // the record begins at 67.
    const auto memory = ErrorLogRing::parse(text).memory();
    ASSERT_EQ(memory.size(), 2048u);
    EXPECT_EQ(bytesAt(memory, 64, 3), (std::vector<std::uint8_t>{'B', 0xFF, 0x00}));
    EXPECT_EQ(bytesAt(memory, 67, GetParam().bytes.size()), GetParam().bytes);
    // The next slot and everything after the ring stay erased.
    EXPECT_EQ(memory[67 + GetParam().bytes.size()], 0xFF);
    // Byte 128 is the first past the two 64-byte pages, and page 0 has no page line, so both stay
    // 0xFF.
    EXPECT_EQ(memory[128], 0xFF);
    EXPECT_EQ(bytesAt(memory, 0, 64), std::vector<std::uint8_t>(64, 0xFF));
}

// Worked layouts: EEEETTVV with "0x24 300 -200" gives E = 24 00 00 00, T = 300 = 0x012C as 2C 01,
// and V = -200 as 0xFF38, stored 38 FF. "12.5" in VVVV is the float 0x41480000, stored 00 00 48
// 41. X letters add no bytes, so ETTVVXXX records are five bytes long. A D value left out of the
// record is written as 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLogRingRecords,
    testing::Values(RecordCase{"EEEETTVV", "0x24 300 -200", {0x24, 0, 0, 0, 0x2C, 0x01, 0x38, 0xFF}},
                    RecordCase{"EEEEVVVV", "0x80000000 0x10001", {0, 0, 0, 0x80, 0x01, 0x00, 0x01, 0x00}},
                    RecordCase{"EEEEVVVV", "0x41 12.5", {0x41, 0, 0, 0, 0x00, 0x00, 0x48, 0x41}},
                    RecordCase{"ETTVVXXX", "32 0xFFFF 1234", {32, 0xFF, 0xFF, 0xD2, 0x04}},
                    RecordCase{"EVVVVXXX", "5 -2", {5, 0xFE, 0xFF, 0xFF, 0xFF}},
                    RecordCase{"ETTVVDXX", "1 2 3 0xAA", {1, 2, 0, 3, 0, 0xAA}},
                    RecordCase{"ETTVVDXX", "1 2 3", {1, 2, 0, 3, 0, 0x00}}),
    PrintedParamName());

// markerMode picks the marking scheme; current, oldest and used are the first two bytes expected
// at pages 2, 0 and 1.
struct MarkerCase {
    int markerMode;
    std::vector<std::uint8_t> current, oldest, used;
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << "markers " << c.markerMode; }

class ErrorLogRingMarkers : public testing::TestWithParam<MarkerCase> {};

TEST_P(ErrorLogRingMarkers, MarkEachPageByItsPlaceInTheRing) {
    const std::string text = "pagesize 16\npagecount 4\npattern ETTVVXXX\nmarkers " +
                             std::to_string(GetParam().markerMode) +
                             "\npage 2 current\npage 0 oldest\npage 1 used\n";
    // With pagesize 16, pages start at 0, 16, 32 and 48, and page 3 has no page line, so it stays
    // erased.
    const auto memory = ErrorLogRing::parse(text).memory();
    EXPECT_EQ(bytesAt(memory, 32, 2), GetParam().current);
    EXPECT_EQ(bytesAt(memory, 0, 2), GetParam().oldest);
    EXPECT_EQ(bytesAt(memory, 16, 2), GetParam().used);
    EXPECT_EQ(bytesAt(memory, 48, 2), (std::vector<std::uint8_t>{0xFF, 0xFF}));
}

// Mode 0 puts 'B' first on every marked page and tells the pages apart by the second byte, while
// mode 1 tells them apart by the first byte and writes 0 in the second.
INSTANTIATE_TEST_SUITE_P(Cases, ErrorLogRingMarkers,
                         testing::Values(MarkerCase{0, {'B', 0xFF}, {'B', 'S'}, {'B', 0x00}},
                                         MarkerCase{1, {'C', 0x00}, {'B', 0x00}, {'F', 0x00}}),
                         PrintedParamName());

struct BadRingCase {
    const char* name;
    const char* text;
    const char* reason;
};

void PrintTo(const BadRingCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogRingText : public testing::TestWithParam<BadRingCase> {};

TEST_P(ErrorLogRingText, IsRefusedWithTheLineAndReason) {
    try {
        // parse must throw std::invalid_argument, and the expected reason is matched as a
        // substring of what(), so a case need give only part of the message.
        ErrorLogRing::parse(GetParam().text);
        FAIL() << "accepted";
    } catch (const std::invalid_argument& error) {
        EXPECT_NE(std::string(error.what()).find(GetParam().reason), std::string::npos) << error.what();
    }
}

INSTANTIATE_TEST_SUITE_P(
    Cases, ErrorLogRingText,
    testing::Values(
        BadRingCase{"beyond_log_memory", "pagesize 512\npagecount 5\npattern ETTVVXXX\n",
                    "exceed the 2048 bytes"},
        BadRingCase{"unknown_pattern", "pattern EEEE\n", "line 1: unknown record pattern"},
        BadRingCase{
            "page_full",
            "pagesize 11\npagecount 1\npattern ETTVVXXX\npage 0 current\nrecord 1 0 0\nrecord 1 0 0\n",
            "line 6: the page is full"},
        BadRingCase{"no_such_page", "pagesize 16\npagecount 2\npattern ETTVVXXX\npage 2 used\n", "no page 2"},
        BadRingCase{"value_too_wide",
                    "pagesize 16\npagecount 2\npattern ETTVVXXX\npage 0 used\nrecord 1 0 70000\n",
                    "does not fit 16 bits"},
        BadRingCase{"error_code_too_wide",
                    "pagesize 16\npagecount 2\npattern ETTVVXXX\npage 0 used\nrecord 256 0 0\n",
                    "does not fit 8 bits"},
        BadRingCase{"record_without_page", "pagesize 16\npagecount 2\npattern ETTVVXXX\nrecord 1 0 0\n",
                    "page line"},
        BadRingCase{"missing_time", "pagesize 16\npagecount 2\npattern ETTVVXXX\npage 0 used\nrecord 1 0\n",
                    "takes 3 numbers"},
        BadRingCase{"not_a_number", "pagesize sixteen\n", "not a number"},
        BadRingCase{"unknown_key", "pages 4\n", "unknown key"},
        BadRingCase{"no_pattern", "pagesize 16\npagecount 2\n", "no pattern"}),
    [](const auto& info) { return std::string(info.param.name); });

// Only file names starting with "ring-" count, since rfind at 0 is a prefix test; at least five
// must exist and each must load without throwing.
TEST(ErrorLogRingFiles, ShippedRingsAreValid) {
    int rings = 0;
    for (const auto& entry : std::filesystem::directory_iterator(STELVANE_SOURCE_DIR "/sim/data")) {
        if (entry.path().filename().string().rfind("ring-", 0) != 0) {
            continue;
        }
        EXPECT_NO_THROW(ErrorLogRing::load(entry.path().string())) << entry.path();
        ++rings;
    }
    EXPECT_GE(rings, 5);
}

TEST(ErrorLogRingSensor, FillsTheErrorLogMemoryFromTheOption) {
    SimOptions options;
    options.address = "127.0.7.201";
    options.tcpPort = 0;
    options.errorLogRing = STELVANE_SOURCE_DIR "/sim/data/ring-8a1b2c3d.txt";
    Sensor sensor(options);
    ASSERT_TRUE(sensor.start());
    // The sensor's error-log memory must equal the image that ErrorLogRing builds from the same
    // file.
    EXPECT_EQ(sensor.memory().errorLog(), ErrorLogRing::load(options.errorLogRing).memory());
}

TEST(ErrorLogRingSensor, RefusesToStartWithABadRingOrTwoSources) {
    // The file is written to the working directory, and "nothing" is not a known record pattern,
    // so the first start fails.
    const auto bad = std::filesystem::current_path() / "bad.ring";
    std::ofstream(bad) << "pattern nothing\n";
    SimOptions options;
    options.address = "127.0.7.202";
    options.tcpPort = 0;
    options.errorLogRing = bad.string();
    EXPECT_FALSE(Sensor(options).start());
    options.errorLogRing = STELVANE_SOURCE_DIR "/sim/data/ring-8a1b2c3d.txt";
    // The ring is now valid, but an errorLogFile is also set, and having both sources is refused.
    options.errorLogFile = bad.string();
    EXPECT_FALSE(Sensor(options).start());
}

TEST(ErrorLogRingSensor, OptionIsParsed) {
    const char* argv[] = {"sensorsim", "--error-log-ring", "ring.txt"};
    EXPECT_EQ(parseSimOptions(3, const_cast<char**>(argv)).errorLogRing, "ring.txt");
}

}  // namespace
