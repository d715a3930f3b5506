/*
 * Unit tests for the device-description layer: descrambling the shipped device file, the hex and
 * decimal number parsers, choosing the section whose name fits a sensor UID, and turning one
 * section plus a SensorInfo into a DeviceDescription. The helper sectionText builds a complete
 * section that each test edits by replacing or dropping single keys, so a test states only the key
 * it cares about. testSensor supplies the identity half of the description, which
 * loadDeviceDescription takes from the sensor rather than from the file. The parameterized suites
 * print each case by its text or name, so failure messages and test names show the input.
 */
#include <gtest/gtest.h>

#include <map>

#include "errorlog/DeviceFile.h"
#include "tests/ParamName.h"
#include "tests/errorlog/ErrorLogTestSupport.h"

namespace {

// A complete section of the 73 keys; `changes` replaces values (an empty value removes the key).
std::string sectionText(const std::string& name, const std::map<std::string, std::string>& changes = {}) {
    // The six layout keys come first, and their values are the defaults the later tests rely on,
    // e.g. pagesize 0x100 and list 0x1F in DeviceHexKeys.
    std::vector<std::pair<std::string, std::string>> keys = {
        {"virtaddr", "0x1000"}, {"pagesize", "0x100"},       {"pagecnt", "0x08"},
        {"list", "0x0000001f"}, {"errorstruct", "EEEETTVV"}, {"pageheader", "AFFEXXXX"}};
    // ebit1..ebit32 each hold their own index, so ebit32 is "32" unless a change replaces it.
    for (int k = 1; k <= 32; ++k) keys.emplace_back("ebit" + std::to_string(k), std::to_string(k));
    // ibitk holds the decimal text of 0x10 + k % 3, which cycles 17, 18, 16 for k = 1, 2, 3 (ibit1
    // is "17").
    for (int k = 1; k <= 32; ++k) keys.emplace_back("ibit" + std::to_string(k), std::to_string(0x10 + k % 3));
    // log1..log3 hold 1, 2, 3.
    for (int k = 1; k <= 3; ++k) keys.emplace_back("log" + std::to_string(k), std::to_string(k));
    // The header comes first so that every key below falls inside this section.
    std::string text = "[" + name + "]\n";
    for (auto& [key, value] : keys) {
        // Only keys already in the list can be changed; a key in changes that is not among them
        // adds nothing to the text.
        auto change = changes.find(key);
        if (change != changes.end() && change->second.empty()) continue;
        text += key + " = " + (change != changes.end() ? change->second : value) + "\n";
    }
    return text;
}

// The identity half of a description: the serial "-1" comes back as 0xFFFFFFFF and fwVersion
// passes through unchanged, as FillsTheLayoutFromTheSectionAndTheIdentityFromTheSensor checks.
SensorInfo testSensor(const std::string& uid = "0x0a1b2c3d") {
    SensorInfo sensor;
    sensor.uid = uid;
    sensor.fwVersion = "2.10.a.0";
    sensor.itemNumber = "12345";
    sensor.serialNumber = "-1";
    return sensor;
}

// Every byte value 0..255 goes through one call, so the key must be applied alike at each
// position; the second call shows that the same function both scrambles and descrambles.
TEST(DeviceFileScramble, IsAByteWiseXorThatUndoesItself) {
    std::string text;
    for (int c = 0; c < 256; ++c) text.push_back(static_cast<char>(c));
    const std::string scrambled = descrambleDeviceFile(text);
    ASSERT_EQ(scrambled.size(), text.size());
    for (std::size_t i = 0; i < text.size(); ++i)
        EXPECT_EQ(static_cast<std::uint8_t>(scrambled[i]),
                  static_cast<std::uint8_t>(text[i]) ^ deviceFileScrambleKey);
    EXPECT_EQ(descrambleDeviceFile(scrambled), text);
}

// The scrambled pnio.dev in the build tree must descramble to exactly the source text; the empty
// check stops two missing files from passing as two equal empty ones.
TEST(DeviceFileScramble, ShippedFileIsTheScrambledSource) {
    const auto shipped = readBytes(STELVANE_BINARY_DIR "/pnio.dev");
    const auto source = readBytes(STELVANE_SOURCE_DIR "/errorlog/data/pnio.dev.ini");
    ASSERT_FALSE(source.empty());
    EXPECT_EQ(descrambleDeviceFile(std::string(shipped.begin(), shipped.end())),
              std::string(source.begin(), source.end()));
}

// Each of the six simulated UIDs must find a loadable section in the source text; five distinct
// patterns after deduplication means two of the six sensors share a pattern and every listed
// pattern is used at least once.
TEST(DeviceFileShipped, DescribesEverySimulatedSensorAndEveryRecordPattern) {
    const auto source = readBytes(STELVANE_SOURCE_DIR "/errorlog/data/pnio.dev.ini");
    const std::string text(source.begin(), source.end());
    std::vector<std::string> patterns;
    for (const char* uid :
         {"0x8a1b2c3d", "0x8a1b2c01", "0x8a1b2c02", "0x8a1b2c03", "0x8a1b2c04", "0x8a1b2c05"}) {
        DeviceDescription description;
        ASSERT_TRUE(loadDeviceDescription(text, testSensor(uid), description)) << uid;
        patterns.push_back(description.errorstruct);
    }
    std::sort(patterns.begin(), patterns.end());
    patterns.erase(std::unique(patterns.begin(), patterns.end()), patterns.end());
    EXPECT_EQ(patterns,
              (std::vector<std::string>{"EEEETTVV", "EEEEVVVV", "ETTVVDXX", "ETTVVXXX", "EVVVVXXX"}));
}

// One parseHexInt input and the value it must yield.
struct HexCase {
    const char* text;
    std::uint32_t value;
};

// Lets gtest show the case as its quoted input.
void PrintTo(const HexCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseHexInt : public testing::TestWithParam<HexCase> {};

// Leading blanks and an optional 0x or 0X are skipped, then digits are read up to the first
// non-hex character ("12g4" gives 0x12). No digits, a sign, or a value past 32 bits ("1ffffffff")
// give 0, while leading zeros ("000000001") do not count against the width.
TEST_P(ParseHexInt, ReadsUpToTheFirstNonDigit) { EXPECT_EQ(parseHexInt(GetParam().text), GetParam().value); }

INSTANTIATE_TEST_SUITE_P(Cases, ParseHexInt,
                         testing::Values(HexCase{"ffffffff", 0xFFFFFFFFu}, HexCase{"10", 0x10u},
                                         HexCase{"0x10", 0x10u}, HexCase{"  0X1f", 0x1Fu},
                                         HexCase{"000000001", 1u}, HexCase{"1ffffffff", 0u},
                                         HexCase{"12g4", 0x12u}, HexCase{"xyz", 0u}, HexCase{"0x", 0u},
                                         HexCase{"", 0u}, HexCase{"-5", 0u}),
                         PrintedParamName());

// value is empty where parseDecimalInt must refuse the text.
struct DecimalCase {
    const char* text;
    std::optional<std::int32_t> value;
};

void PrintTo(const DecimalCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseDecimalInt : public testing::TestWithParam<DecimalCase> {};

// Blanks and one sign are accepted and trailing text is ignored ("12abc" gives 12). No digits, a
// second sign, or a value outside int32 give nullopt: INT32_MIN still fits, and 2147483648 is the
// first value that does not.
TEST_P(ParseDecimalInt, NeedsDigitsThatFit32Bits) {
    EXPECT_EQ(parseDecimalInt(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseDecimalInt,
                         testing::Values(DecimalCase{"12", 12}, DecimalCase{"  -3", -3}, DecimalCase{"+7", 7},
                                         DecimalCase{"12abc", 12}, DecimalCase{"-2147483648", INT32_MIN},
                                         DecimalCase{"2147483648", std::nullopt},
                                         DecimalCase{"abc", std::nullopt}, DecimalCase{"", std::nullopt},
                                         DecimalCase{"+-1", std::nullopt}),
                         PrintedParamName());

// sections are written in this order; expected is the name findDeviceSection must return, and it
// is empty when none matches.
struct SectionCase {
    const char* name;
    std::vector<std::string> sections;
    std::string expected;
};

void PrintTo(const SectionCase& c, std::ostream* os) { *os << c.name; }

class DeviceSectionChoice : public testing::TestWithParam<SectionCase> {};

TEST_P(DeviceSectionChoice, MatchesAnyTwoCharactersAndTheExactDigits) {
    // A key before the first header belongs to no section and must not disturb the search.
    std::string text = "stray = key before any section\n";
    for (const auto& name : GetParam().sections) text += sectionText(name);
    // As the cases show, a match has the UID's length, its first two characters are free, and the
    // rest must equal the UID's digits case for case. So "0X0a1b2c3d" and "ab0a1b2c3d" match, but
    // "0x0A1B2C3D" and "0x0a1b2c3d0" do not. File order does not pick among several matches:
    // "ab0a1b2c3d" wins over a later "0x0a1b2c3d", and "zz0a1b2c3d" wins over a later
    // "AA0a1b2c3d".
    EXPECT_EQ(findDeviceSection(text, "0x0a1b2c3d"), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceSectionChoice,
    testing::Values(SectionCase{"plain", {"0x0a1b2c3d"}, "0x0a1b2c3d"},
                    SectionCase{"capital_x", {"0X0a1b2c3d"}, "0X0a1b2c3d"},
                    SectionCase{"any_two_characters", {"ab0a1b2c3d"}, "ab0a1b2c3d"},
                    SectionCase{"digits_compared_with_case", {"0x0A1B2C3D"}, ""},
                    SectionCase{"longer_name", {"0x0a1b2c3d0"}, ""},
                    SectionCase{"short_names_never_match", {"x", "0"}, ""},
                    SectionCase{"later_in_name_order_wins", {"ab0a1b2c3d", "0x0a1b2c3d"}, "ab0a1b2c3d"},
                    SectionCase{"order_ignores_case", {"zz0a1b2c3d", "AA0a1b2c3d"}, "zz0a1b2c3d"},
                    SectionCase{"no_sections", {}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The first section has another UID and must be passed over; the second changes keys to probe the
// parsers inside the loader.
TEST(DeviceDescriptionLoad, FillsTheLayoutFromTheSectionAndTheIdentityFromTheSensor) {
    const std::string text = sectionText("0x11111111") + sectionText("0x0a1b2c3d", {{"pagesize", "200"},
                                                                                    {"pagecnt", "0x1ff"},
                                                                                    {"list", "ffffffff"},
                                                                                    {"ebit32", " 54"},
                                                                                    {"ibit1", "-3"},
                                                                                    {"log3", "7"}});
    DeviceDescription description;
    ASSERT_TRUE(loadDeviceDescription(text, testSensor(), description));
    // A description loaded from the device file carries version 0, while .kel files read back as
    // version 1 or 2 in the read tests.
    EXPECT_EQ(description.version, 0);
    EXPECT_EQ(description.uid, "0x0a1b2c3d");
    EXPECT_EQ(description.fwVersion, "2.10.a.0");
    EXPECT_EQ(description.itemNumber, 12345u);
    // The sensor's serial "-1" ends up with all bits set.
    EXPECT_EQ(description.serialNumber, 0xFFFFFFFFu);
    // pagesize "200" is read as hex, so 0x200 and not 200.
    EXPECT_EQ(description.pagesize, 0x200);
    // "0x1ff" keeps only its low 8 bits, 0xFF.
    EXPECT_EQ(description.pagecnt, 0xFF);
    EXPECT_EQ(description.list, 0xFFFFFFFFu);
    EXPECT_EQ(description.errorstruct, "EEEETTVV");
    EXPECT_EQ(description.pageheader, "AFFEXXXX");
    EXPECT_EQ(description.markerMode, 0);
    ASSERT_EQ(description.ebits.size(), 32u);
    ASSERT_EQ(description.ibits.size(), 32u);
    EXPECT_EQ(description.ebits[0], 1);
    // Bit values are decimal and may start with blanks: " 54" gives 54, and ibit1 "-3" keeps its
    // sign.
    EXPECT_EQ(description.ebits[31], 54);
    EXPECT_EQ(description.ibits[0], -3);
    // Only log3 changed to 7; log1 and log2 keep their defaults.
    EXPECT_EQ(description.logs, (std::vector<std::int32_t>{1, 2, 7}));
}

struct KeyValueCase {
    const char* key;
    const char* value;
    std::uint32_t pagesize;
    std::uint32_t list;
};

void PrintTo(const KeyValueCase& c, std::ostream* os) { *os << c.key << "=" << c.value; }

class DeviceHexKeys : public testing::TestWithParam<KeyValueCase> {};

// A hex key never makes the load fail: its value is cut to the field's width, or it becomes 0 when
// it cannot be read.
TEST_P(DeviceHexKeys, KeepTheirLowBits) {
    DeviceDescription description;
    ASSERT_TRUE(loadDeviceDescription(sectionText("0x0a1b2c3d", {{GetParam().key, GetParam().value}}),
                                      testSensor(), description));
    EXPECT_EQ(description.pagesize, GetParam().pagesize);
    EXPECT_EQ(description.list, GetParam().list);
}

// pagesize "10000" is 0x10000, whose low 16 bits are 0. list "1ffffffff" is past 32 bits and "no
// number" has no digits, so both read as 0. The key left untouched in each case shows its
// sectionText default.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceHexKeys,
    testing::Values(KeyValueCase{"pagesize", "200", 0x200, 0x1F}, KeyValueCase{"pagesize", "10000", 0, 0x1F},
                    KeyValueCase{"list", "10", 0x100, 0x10}, KeyValueCase{"list", "0x10", 0x100, 0x10},
                    KeyValueCase{"list", "1ffffffff", 0x100, 0}, KeyValueCase{"list", "no number", 0x100, 0}),
    PrintedParamName());

struct IncompleteCase {
    const char* name;
    std::map<std::string, std::string> changes;
    const char* uid;
};

void PrintTo(const IncompleteCase& c, std::ostream* os) { *os << c.name; }

class DeviceDescriptionIncomplete : public testing::TestWithParam<IncompleteCase> {};

// Seeding errorstruct and checking that ebits stays empty shows that a failed load writes nothing
// into the description.
TEST_P(DeviceDescriptionIncomplete, IsReportedAndLeavesTheDescriptionAlone) {
    DeviceDescription description;
    description.errorstruct = "previous";
    EXPECT_FALSE(loadDeviceDescription(sectionText("0x0a1b2c3d", GetParam().changes),
                                       testSensor(GetParam().uid), description));
    EXPECT_EQ(description.errorstruct, "previous");
    EXPECT_TRUE(description.ebits.empty());
}

// A section for another UID (last digit e instead of d), any single missing key, or a bit value
// that is no decimal int32 makes the load fail, unlike the hex keys above, which fall back to 0.
INSTANTIATE_TEST_SUITE_P(
    Cases, DeviceDescriptionIncomplete,
    testing::Values(IncompleteCase{"no_section", {}, "0x0a1b2c3e"},
                    IncompleteCase{"no_virtaddr", {{"virtaddr", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"no_pagesize", {{"pagesize", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"no_pageheader", {{"pageheader", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"no_ebit17", {{"ebit17", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"no_ibit32", {{"ibit32", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"no_log3", {{"log3", ""}}, "0x0a1b2c3d"},
                    IncompleteCase{"decimal_no_number", {{"ebit5", "five"}}, "0x0a1b2c3d"},
                    IncompleteCase{"decimal_beyond_32_bits", {{"ibit5", "99999999999"}}, "0x0a1b2c3d"}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
