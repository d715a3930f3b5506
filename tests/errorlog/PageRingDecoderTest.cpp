/*
 * Tests how decodeWith turns the raw page data of an error log into ErrorLogRow values. TestPages
 * builds the data as pages of a given size, each with a 4-byte page header whose markers, set by
 * mark, decide where the walk through the page ring starts. Records follow from offset 4 in the
 * layout that the description's pattern names. The tests cover walk order, marker modes, records
 * that do not fit a page, special records, error fields, error numbers and the list, value
 * formatting, the diagnostic sink, and bounds on descriptions that do not fit their data.
 */
#include <gtest/gtest.h>

#include <cstring>

#include "net/Diagnostics.h"
#include "tests/ParamName.h"
#include "tests/errorlog/ErrorLogTestSupport.h"

namespace {

// Rows are compared through their times only, because the tests write times that show which page
// and slot each record came from.
std::vector<std::uint16_t> timesOf(const std::vector<ErrorLogRow>& rows) {
    std::vector<std::uint16_t> times;
    for (const auto& row : rows) times.push_back(row.time);
    return times;
}

// An EEEETTVV record of error bit 1 whose time names where it lies.
void putTimed(TestPages& pages, std::size_t page, std::size_t slot, std::uint16_t time) {
    // Slot k starts at 4 + 8k, so a 64-byte page holds 7 such records: slot 7 would start at 60
    // and end past the page. The time is stored low byte first, e.g. 0x0102 as 0x02, 0x01.
    pages.put(page, 4 + slot * 8,
              {0x01, 0, 0, 0, static_cast<std::uint8_t>(time), static_cast<std::uint8_t>(time >> 8), 0, 0});
}

// Gives first, first + 1, ..., e.g. (300, 7) gives 300 to 306.
std::vector<std::uint16_t> pageTimes(std::uint16_t first, std::size_t count) {
    std::vector<std::uint16_t> times;
    for (std::size_t i = 0; i < count; ++i) times.push_back(static_cast<std::uint16_t>(first + i));
    return times;
}

// Page 3 holds the 'S' marker and page 2 the 0xFF marker, so the walk runs 3, 0, 1, 2 and wraps
// from the last page to page 0. Page 2 holds only one record, and its zero slots after that give
// no rows.
TEST(PageRingDecoder, WalksFromOldestPageThroughTheRingToTheCurrentPage) {
    TestPages pages(64, 4);
    pages.mark(3, 'B', 'S');
    pages.mark(0, 'B', 0x00);
    pages.mark(1, 'B', 0x00);
    pages.mark(2, 'B', 0xFF);
    // Time page * 100 + slot makes the expected list spell out the order of pages and slots.
    for (std::size_t page : {3, 0, 1})
        for (std::size_t slot = 0; slot < 7; ++slot)
            putTimed(pages, page, slot, static_cast<std::uint16_t>(page * 100 + slot));
    putTimed(pages, 2, 0, 200);

    auto rows = decodeWith(testDescription("EEEETTVV", 64, 4), pages.bytes);

    std::vector<std::uint16_t> expected = pageTimes(300, 7);
    for (auto t : pageTimes(0, 7)) expected.push_back(t);
    for (auto t : pageTimes(100, 7)) expected.push_back(t);
    expected.push_back(200);
    EXPECT_EQ(timesOf(rows), expected);
}

// Three records on page 0 must give three rows and exactly three sink lines, each the record
// pattern on standard output.
TEST(PageRingDecoder, WritesTheRecordPatternThroughTheDiagnosticSinkOncePerErrorRecord) {
    TestPages pages(64, 2);
    pages.mark(0, 'B', 'S');
    pages.mark(1, 'B', 0xFF);
    for (std::size_t slot = 0; slot < 3; ++slot) putTimed(pages, 0, slot, static_cast<std::uint16_t>(slot));
    std::vector<std::pair<DiagnosticStream, std::string>> lines;
    std::size_t rowCount = 0;
    {
        ScopedDiagnosticSink sink(
            [&lines](DiagnosticStream stream, std::string_view line) { lines.emplace_back(stream, line); });
        rowCount = decodeWith(testDescription("EEEETTVV", 64, 2), pages.bytes).size();
    }
    EXPECT_EQ(rowCount, 3u);
    EXPECT_EQ(lines, (std::vector<std::pair<DiagnosticStream, std::string>>(
                         3, {DiagnosticStream::standardOutput, "EEEETTVV"})));
}

struct MarkerCase {
    const char* name;
    std::uint8_t markerMode;
    std::vector<std::pair<std::uint8_t, std::uint8_t>> marks;  // pages 0 to 3
    std::vector<std::uint16_t> expectedTimes;                  // record of page p has time p
};

void PrintTo(const MarkerCase& c, std::ostream* os) { *os << c.name; }

class PageRingMarkers : public testing::TestWithParam<MarkerCase> {};

// Each page gets one record whose time is its page number, so the times give the order in which
// pages were walked.
TEST_P(PageRingMarkers, StartTheWalkWhereTheMarkersSay) {
    const auto& param = GetParam();
    TestPages pages(64, 4);
    for (std::size_t p = 0; p < 4; ++p) {
        pages.mark(p, param.marks[p].first, param.marks[p].second);
        putTimed(pages, p, 0, static_cast<std::uint16_t>(p));
    }
    auto description = testDescription("EEEETTVV", 64, 4);
    description.markerMode = param.markerMode;
    EXPECT_EQ(timesOf(decodeWith(description, pages.bytes)), param.expectedTimes);
}

// Mode 1 starts at a 'B' page and, without one, at the 'C' page. In mode 0 a page is current only
// with 0xFF (not 0xFE). Without an 'S' page the walk starts at the current page, with one it
// starts there, and with no current page it starts at page 0 unless an 'S' page is marked.
INSTANTIATE_TEST_SUITE_P(
    Cases, PageRingMarkers,
    testing::Values(
        MarkerCase{"mode1_c_page_without_b_page", 1, {{'F', 0}, {'F', 0}, {'C', 0}, {'F', 0}}, {2, 3, 0, 1}},
        MarkerCase{"mode1_oldest_b_page", 1, {{'F', 0}, {'C', 0}, {'B', 0}, {'F', 0}}, {2, 3, 0, 1}},
        MarkerCase{"mode0_without_oldest_starts_at_current",
                   0,
                   {{'B', 0}, {'B', 0xFF}, {'B', 0}, {'B', 0}},
                   {1, 2, 3, 0}},
        MarkerCase{
            "mode0_b_fe_is_not_current", 0, {{'B', 0xFE}, {'B', 0}, {'B', 0xFF}, {'B', 0}}, {2, 3, 0, 1}},
        MarkerCase{"mode0_lowest_current_page_wins",
                   0,
                   {{'B', 0}, {'B', 0xFF}, {'B', 0xFF}, {'B', 'S'}},
                   {3, 0, 1, 2}},
        MarkerCase{
            "no_current_page_starts_at_page_0", 0, {{'F', 0}, {'F', 0}, {'F', 0}, {'F', 0}}, {0, 1, 2, 3}},
        MarkerCase{"no_current_page_but_oldest_marked",
                   0,
                   {{'F', 0}, {'F', 0}, {'B', 'S'}, {'F', 0}},
                   {2, 3, 0, 1}}),
    [](const auto& info) { return std::string(info.param.name); });

struct FullPageCase {
    const char* pattern;
    std::size_t recordSize;
    std::size_t expectedRecords;
};

void PrintTo(const FullPageCase& c, std::ostream* os) { *os << c.pattern; }

class PageRingFullPage : public testing::TestWithParam<FullPageCase> {};

// A 64-byte page leaves 60 bytes after its header: 8-byte records give 7 (the last 4 bytes are too
// few), 5-byte ones give 12 and 6-byte ones give 10, as D counts as a record byte and X does not.
TEST_P(PageRingFullPage, TakesOnlyRecordsThatLieWhollyInsideThePage) {
    const auto& param = GetParam();
    TestPages pages(64, 1);
    // Every byte after the 4-byte page header belongs to a record of error code 1 (no empty slot).
    std::fill(pages.bytes.begin() + 4, pages.bytes.end(), 0x00);
    // Only the first byte of each record is 1, so every slot looks used and only the page end
    // limits the count.
    for (std::size_t offset = 4; offset < 64; offset += param.recordSize) pages.bytes[offset] = 0x01;
    pages.mark(0, 'B', 0xFF);
    EXPECT_EQ(decodeWith(testDescription(param.pattern, 64, 1), pages.bytes).size(), param.expectedRecords);
}

INSTANTIATE_TEST_SUITE_P(Cases, PageRingFullPage,
                         testing::Values(FullPageCase{"EEEETTVV", 8, 7}, FullPageCase{"EEEEVVVV", 8, 7},
                                         FullPageCase{"ETTVVXXX", 5, 12}, FullPageCase{"EVVVVXXX", 5, 12},
                                         FullPageCase{"ETTVVDXX", 6, 10}),
                         PrintedParamName());

// Page 1's record sits in slot 1 behind an empty slot 0 and gives no row, while page 2 is still
// walked.
TEST(PageRingDecoder, EmptyFirstSlotGivesNoRecordsForThatPageAndTheWalkGoesOn) {
    TestPages pages(64, 3);
    pages.mark(0, 'B', 'S');
    pages.mark(1, 'B', 0x00);
    pages.mark(2, 'B', 0xFF);
    putTimed(pages, 0, 0, 1);
    putTimed(pages, 1, 1, 2);  // slot 0 of page 1 stays empty
    putTimed(pages, 2, 0, 3);
    EXPECT_EQ(timesOf(decodeWith(testDescription("EEEETTVV", 64, 3), pages.bytes)),
              (std::vector<std::uint16_t>{1, 3}));
}

// 0x41 ('A') in the 4-byte error field marks a special record. With the default log codes it
// becomes number 201 and "OVER RANGE". The value bytes 0x38, 0xFF read low first are 0xFF38 =
// 65336 as the raw value, and shown signed as -200 with one decimal: "-20.0%".
TEST(PageRingDecoder, EightByteFieldOf0x41IsTheSpecialRecordA) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {0x41, 0, 0, 0, 5, 0, 0x38, 0xFF});
    auto rows = decodeWith(testDescription("EEEETTVV", 64, 1), pages.bytes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].code, 0x41u);
    EXPECT_EQ(rows[0].errorNumber, 201u);
    EXPECT_EQ(rows[0].time, 5);
    EXPECT_EQ(rows[0].text, L"OVER RANGE");
    EXPECT_FLOAT_EQ(rows[0].rawValue, 65336.0f);
    EXPECT_EQ(rows[0].valueText, L"-20.0%");
}

// 0x24 sets bits 2 and 5, and list 0x20 shares bit 5, so the row is kept under the listed-only
// flag. Its number comes from the lowest set bit, ebits[2] = 9.
TEST(PageRingDecoder, EightByteMaskIsListedByAnyCommonBitAndNamedByItsLowestBit) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {0x24, 0, 0, 0, 0, 0, 0, 0});
    auto description = testDescription("EEEETTVV", 64, 1);
    description.list = 0x20;
    description.ebits[2] = 9;
    description.ebits[5] = 11;
    auto rows = decodeWith(description, pages.bytes, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].errorNumber, 9u);
    EXPECT_EQ(rows[0].code, 0x24u);
    EXPECT_EQ(rows[0].text, L"\u00DCberlast");
}

struct SpecialCase {
    const char* name;
    std::int32_t logCode;
    std::vector<std::uint8_t> record;  // ETTVVXXX
    std::wstring text;
    std::wstring valueText;
};

void PrintTo(const SpecialCase& c, std::ostream* os) { *os << c.name; }

class SpecialRecords : public testing::TestWithParam<SpecialCase> {};

// All three log codes are set alike, so whichever one a special record uses, its number is 200 +
// that code.
TEST_P(SpecialRecords, TakeTheirTextAndValueFromTheirLogCode) {
    const auto& param = GetParam();
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    std::copy(param.record.begin(), param.record.end(), pages.bytes.begin() + 4);
    auto description = testDescription("ETTVVXXX", 64, 1);
    description.logs = {param.logCode, param.logCode, param.logCode};
    description.list = 0;  // special records are shown whatever the list
    auto rows = decodeWith(description, pages.bytes, true);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].errorNumber, static_cast<std::uint32_t>(200 + param.logCode));
    EXPECT_EQ(rows[0].code, param.record[0]);
    EXPECT_EQ(rows[0].text, param.text);
    EXPECT_EQ(rows[0].valueText, param.valueText);
}

// 'B' with value 0x01F4 = 500 shows "50.0%". 'C' shows its value as a plain number. Log code 9
// still gives a row, but with empty text and value.
INSTANTIATE_TEST_SUITE_P(
    Cases, SpecialRecords,
    testing::Values(SpecialCase{"over_range_negative", 1, {'A', 1, 0, 0x38, 0xFF}, L"OVER RANGE", L"-20.0%"},
                    SpecialCase{"under_range", 2, {'B', 1, 0, 0xF4, 0x01}, L"UNDER RANGE", L"50.0%"},
                    SpecialCase{"start_up_is_a_plain_number", 3, {'C', 1, 0, 0x07, 0x00}, L"START UP", L"7"},
                    SpecialCase{"other_log_code_shows_nothing", 9, {'A', 1, 0, 0x07, 0x00}, L"", L""}),
    [](const auto& info) { return std::string(info.param.name); });

// The 1-byte error field holds a bit number n from 1 to 32 and gives the mask 1 << (n - 1), e.g. 5
// gives 0x10. Both 0 and 33 give no row.
struct OneByteFieldCase {
    std::uint8_t error;
    bool kept;
    std::uint32_t code;
};

void PrintTo(const OneByteFieldCase& c, std::ostream* os) { *os << "E=" << int{c.error}; }

class OneByteErrorField : public testing::TestWithParam<OneByteFieldCase> {};

TEST_P(OneByteErrorField, NamesErrorBitsOneTo32) {
    const auto& param = GetParam();
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {param.error, 0, 0, 0, 0});
    auto rows = decodeWith(testDescription("ETTVVXXX", 64, 1), pages.bytes);
    ASSERT_EQ(rows.size(), param.kept ? 1u : 0u);
    if (param.kept) {
        EXPECT_EQ(rows[0].code, param.code);
    }
}

INSTANTIATE_TEST_SUITE_P(Cases, OneByteErrorField,
                         testing::Values(OneByteFieldCase{0, false, 0}, OneByteFieldCase{33, false, 0},
                                         OneByteFieldCase{1, true, 1u}, OneByteFieldCase{5, true, 0x10u},
                                         OneByteFieldCase{32, true, 0x80000000u}),
                         PrintedParamName());

struct ErrorNumberCase {
    std::int32_t errorNumber;
    bool kept;
};

void PrintTo(const ErrorNumberCase& c, std::ostream* os) { *os << "number " << c.errorNumber; }

class ErrorNumbers : public testing::TestWithParam<ErrorNumberCase> {};

// ebits[0] gives the error number of bit 1, and only 1 to 54 give a row; 0 and 55 give none.
TEST_P(ErrorNumbers, OnlyNumbersWithATextGiveRows) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {1, 0, 0, 0, 0});
    auto description = testDescription("ETTVVXXX", 64, 1);
    description.ebits[0] = GetParam().errorNumber;
    auto rows = decodeWith(description, pages.bytes);
    ASSERT_EQ(rows.size(), GetParam().kept ? 1u : 0u);
}

INSTANTIATE_TEST_SUITE_P(Cases, ErrorNumbers,
                         testing::Values(ErrorNumberCase{0, false}, ErrorNumberCase{1, true},
                                         ErrorNumberCase{54, true}, ErrorNumberCase{55, false}),
                         PrintedParamName());

TEST(PageRingDecoder, ErrorNumber54IsTheSimulatedError) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {1, 0, 0, 0, 0});
    auto description = testDescription("ETTVVXXX", 64, 1);
    description.ebits[0] = 54;
    auto rows = decodeWith(description, pages.bytes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].text, L"Simulierter Fehler");
}

// The three 5-byte records lie back to back at offsets 4, 9 and 14. List 0x1 names bit 1 only, so
// the restricted walk drops the bit-2 record but keeps the special one.
TEST(PageRingDecoder, UnlistedOrdinaryRowsAreKeptOnlyWhenNotRestrictedToListedOnes) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {1, 1, 0, 0, 0});     // listed
    pages.put(0, 9, {2, 2, 0, 0, 0});     // not listed
    pages.put(0, 14, {'A', 3, 0, 0, 0});  // special
    auto description = testDescription("ETTVVXXX", 64, 1);
    description.list = 0x1;
    EXPECT_EQ(timesOf(decodeWith(description, pages.bytes, true)), (std::vector<std::uint16_t>{1, 3}));
    EXPECT_EQ(timesOf(decodeWith(description, pages.bytes, false)), (std::vector<std::uint16_t>{1, 2, 3}));
}

// Both values of the last decodeWith argument must drop the ordinary record and keep only the
// special 'C' record.
TEST(PageRingDecoder, LogWithoutTextsGivesOnlySpecialRows) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {1, 1, 0, 0, 0});
    pages.put(0, 9, {'C', 2, 0, 0, 0});
    for (std::int32_t kind : {3, -1})
        EXPECT_EQ(timesOf(decodeWith(testDescription("ETTVVXXX", 64, 1), pages.bytes, true, kind)),
                  (std::vector<std::uint16_t>{2}));
}

// Copies the float's bytes as they lie in memory, to be placed straight into a record's value
// bytes.
std::vector<std::uint8_t> floatBytes(float value) {
    std::uint8_t bytes[4];
    std::memcpy(bytes, &value, 4);
    return {bytes[0], bytes[1], bytes[2], bytes[3]};
}

struct ValueCase {
    const char* name;
    const char* pattern;
    // The comment on errorNumber gives the unit each number selects.
    std::int32_t errorNumber;  // 1: no unit, 9: "%", 15: "Digits", 41: degrees Celsius
    // High nibble is the value type and low nibble the number of decimals, e.g. 0x21 is type 2
    // with one decimal.
    std::int32_t valueCode;
    std::vector<std::uint8_t> afterErrorField;  // the record bytes after the 1-byte error field
    float rawValue;
    std::wstring valueText;
};

void PrintTo(const ValueCase& c, std::ostream* os) { *os << c.name; }

class ValueTexts : public testing::TestWithParam<ValueCase> {};

TEST_P(ValueTexts, FormatTheValueWithItsDecimalsAndUnit) {
    const auto& param = GetParam();
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.bytes[4] = 1;
    std::copy(param.afterErrorField.begin(), param.afterErrorField.end(), pages.bytes.begin() + 5);
    auto description = testDescription(param.pattern, 64, 1);
    description.ebits[0] = param.errorNumber;
    description.ibits[0] = param.valueCode;
    auto rows = decodeWith(description, pages.bytes);
    ASSERT_EQ(rows.size(), 1u);
    // For type 0 the value is not checked, because the text shows only the unit.
    if (param.valueCode >> 4 != 0) {
        EXPECT_FLOAT_EQ(rows[0].rawValue, param.rawValue);
    }
    EXPECT_EQ(rows[0].valueText, param.valueText);
    EXPECT_EQ(rows[0].type, static_cast<std::uint32_t>(param.valueCode >> 4));
    EXPECT_EQ(rows[0].decimals, static_cast<std::uint32_t>(param.valueCode & 0xF));
}

// 0xD2, 0x04 read low first is 1234, shown with two decimals as "12.34". 0xFF38 as signed is -200,
// shown as "-20.0". 0x00010001 = 65537 is shown by its low 16 bits as 1. Type 3 reads a float,
// from the time and value bytes together when the pattern has only two value bytes. The D byte of
// "ETTVVDXX" does not change the value.
INSTANTIATE_TEST_SUITE_P(
    Cases, ValueTexts,
    testing::Values(
        ValueCase{"unsigned_two_decimals_percent", "ETTVVXXX", 9, 0x12, {0, 0, 0xD2, 0x04}, 1234, L"12.34 %"},
        ValueCase{"unsigned_two_decimals_no_unit", "ETTVVXXX", 1, 0x12, {0, 0, 0xD2, 0x04}, 1234, L"12.34 "},
        ValueCase{"signed_one_decimal", "ETTVVXXX", 9, 0x21, {0, 0, 0x38, 0xFF}, -200, L"-20.0 %"},
        ValueCase{
            "unsigned_32_bit_shows_low_16_bits", "EVVVVXXX", 15, 0x10, {1, 0, 1, 0}, 65537, L"1 Digits"},
        ValueCase{"unsigned_32_bit_beyond_signed_range",
                  "EVVVVXXX",
                  15,
                  0x10,
                  {5, 0, 0, 0x80},
                  2147483653.0f,
                  L"0 Digits"},
        ValueCase{"signed_32_bit", "EVVVVXXX", 1, 0x20, {0xFE, 0xFF, 0xFF, 0xFF}, -2, L"-2 "},
        ValueCase{"float_32_bit_degrees", "EVVVVXXX", 41, 0x31, floatBytes(12.5f), 12.5f, L"12.5 \u00B0C"},
        ValueCase{"float_from_time_and_value", "ETTVVXXX", 1, 0x32, floatBytes(-1.25f), -1.25f, L"-1.25 "},
        ValueCase{"type_0_shows_the_unit_only", "ETTVVXXX", 15, 0x00, {0, 0, 7, 0}, 0, L" Digits"},
        ValueCase{"spare_byte_is_ignored", "ETTVVDXX", 9, 0x12, {0, 0, 0xD2, 0x04, 0x77}, 1234, L"12.34 %"}),
    [](const auto& info) { return std::string(info.param.name); });

// The two time bytes 0xFF, 0xFF give 65535: the time is unsigned.
TEST(PageRingDecoder, TimePatternsCarryTheTime) {
    TestPages pages(64, 1);
    pages.mark(0, 'B', 0xFF);
    pages.put(0, 4, {1, 0xFF, 0xFF, 0, 0});
    auto rows = decodeWith(testDescription("ETTVVXXX", 64, 1), pages.bytes);
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].time, 65535);
}

// Descriptions and files that do not fit their data: nothing may be read outside the page data or
// the tables (the sanitizer build checks every access).
struct BoundsCase {
    const char* name;
    std::uint16_t pagesize;
    std::uint8_t pagecnt;
    std::string pageheader;
    // rawSize sets the page data's length apart from pagesize * pagecnt, so the two can disagree.
    std::size_t rawSize;
    std::size_t logCodes;
};

void PrintTo(const BoundsCase& c, std::ostream* os) { *os << c.name; }

class DecoderBounds : public testing::TestWithParam<BoundsCase> {};

// Every fifth byte gets 'A', 'B' or 'C' so that special records look up log codes that may be
// missing, and bytes 0 and 1 mark page 0 as current. The row-count check is loose, and the bounds
// themselves are checked by the sanitizer, as the comment above says.
TEST_P(DecoderBounds, ReadNothingOutsideThePageData) {
    const auto& param = GetParam();
    std::vector<std::uint8_t> raw(param.rawSize, 0x00);
    for (std::size_t i = 0; i < raw.size(); i += 5) raw[i] = static_cast<std::uint8_t>('A' + (i / 5) % 3);
    if (raw.size() >= 2) {
        raw[0] = 'B';
        raw[1] = 0xFF;
    }
    for (const char* pattern : {"EEEETTVV", "EEEEVVVV", "ETTVVXXX", "EVVVVXXX", "ETTVVDXX"}) {
        auto description = testDescription(pattern, param.pagesize, param.pagecnt, param.pageheader);
        description.logs.resize(param.logCodes);
        auto rows = decodeWith(description, raw, false);
        EXPECT_LE(rows.size(), raw.size());
    }
}

// The cases give no data, data for less than the whole ring, the largest description over a
// 2048-byte dump, page sizes 0 and 1, page count 0, a page header layout longer than a 4-byte
// page, and fewer log codes than the special records use.
INSTANTIATE_TEST_SUITE_P(Cases, DecoderBounds,
                         testing::Values(BoundsCase{"no_page_data", 256, 8, "AFFEXXXX", 0, 3},
                                         BoundsCase{"short_data", 256, 8, "AFFEXXXX", 301, 3},
                                         BoundsCase{"largest_ring_over_a_device_dump", 65535, 255, "AFFEXXXX",
                                                    2048, 3},
                                         BoundsCase{"page_size_0", 0, 8, "AFFEXXXX", 2048, 3},
                                         BoundsCase{"page_size_1", 1, 255, "AFFEXXXX", 2048, 3},
                                         BoundsCase{"page_count_0", 256, 0, "AFFEXXXX", 2048, 3},
                                         BoundsCase{"header_beyond_page", 4, 8, "AFFEAFFE", 2048, 3},
                                         BoundsCase{"no_log_codes", 256, 8, "AFFEXXXX", 2048, 0},
                                         BoundsCase{"one_log_code", 256, 8, "AFFEXXXX", 2048, 1}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
