/*
 * Unit tests for IntelHex's writer and reader, and for toHex and the record classes. Writer cases
 * fill a MemoryImage, write it through writeHex and compare the exact text or chosen lines,
 * pinning where segment (02) and linear (04) address records appear. A parameterized round trip
 * feeds that text back through the reader. Reader cases pass text straight to readBuffer through
 * parse, then check where the bytes landed, the returned count, and which standard exception each
 * kind of bad input raises. All files are named with caseFile, so the cases never share one.
 */
#include "firmware/IntelHex.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <numeric>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

#include "firmware/EndOfFileRecord.h"
#include "firmware/ExtAddressRecord.h"
#include "firmware/NormalRecord.h"
#include "firmware/ToHex.h"
#include "tests/firmware/HexTestSupport.h"

namespace {

// Both a bad checksum and a missing image give this one message, as shown below.
constexpr const char* kChecksumFailure =
    "IntelHex: readBuffer() failed, possibly due to an incorrect line checksum";

// Splits at '\n' only and drops it. The writer output checked with this has no '\r'.
std::vector<std::string> linesOf(const std::string& text) {
    std::vector<std::string> lines;
    std::istringstream in(text);
    for (std::string line; std::getline(in, line);) lines.push_back(line);
    return lines;
}

// Returns readBuffer's result, which the cases below show is the end record line's length, or 0
// when there is none.
int32_t parse(const std::string& text, MemoryImage& image) {
    IntelHex hex("", &image, 0);
    return hex.readBuffer(text.data(), static_cast<uint32_t>(text.size()));
}

std::vector<uint8_t> readAt(MemoryImage& image, uint64_t addr, uint32_t count) {
    std::vector<uint8_t> out(count);
    image.read(out.data(), count, addr);
    return out;
}

// Writes bytes at address 0 of a new image as a HEX file starting at startAddress; returns the text.
std::string writeHex(const std::vector<uint8_t>& bytes, uint32_t startAddress, int32_t limit = -1) {
    MemoryImage image;
    // An empty vector leaves the image without blocks.
    if (!bytes.empty()) image.write(bytes.data(), static_cast<uint32_t>(bytes.size()), 0);
    const std::string file = caseFile(".hex");
    IntelHex hex(file, &image, startAddress);
    // writeFile returns the byte count for a negative limit and the limit itself otherwise.
    const uint32_t expected = limit < 0 ? static_cast<uint32_t>(bytes.size()) : static_cast<uint32_t>(limit);
    EXPECT_EQ(hex.writeFile(limit), expected);
    return slurp(file);
}

// Bytes 0, 1, 2 … wrap after 255 and keep the expected record texts readable.
std::vector<uint8_t> counting(std::size_t n) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), 0);
    return bytes;
}

// --- writer ---

TEST(IntelHexWriter, TwentyBytesGiveAFullRecordAShortOneAndTheEndRecord) {
    // 0x10 bytes go into the first record and 4 into a record at offset 0x0010, each line ending
    // in its checksum byte, followed by the end record.
    EXPECT_EQ(writeHex(counting(20), 0),
              ":10000000000102030405060708090A0B0C0D0E0F78\n"
              ":0400100010111213A6\n"
              ":00000001FF\n");
}

TEST(IntelHexWriter, StartAboveTheFirstWindowBeginsWithItsSegmentRecord) {
    // 0x12340 lies in the window from 0x10000, so segment 0x1000 (× 16 = 0x10000) comes first, and
    // the data records carry offsets 0x2340 and 0x2350.
    const auto lines = linesOf(writeHex(counting(20), 0x12340));
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_EQ(lines[0], ":020000021000EC");
    EXPECT_EQ(lines[1].substr(0, 9), ":10234000");
    EXPECT_EQ(lines[2].substr(0, 9), ":04235000");
}

TEST(IntelHexWriter, EveryWindowOf64KiBBeginsWithASegmentRecord) {
    // 0x10010 bytes make 4096 full records in the first window. Then come a segment record for
    // 0x10000, one 16-byte record at offset 0 and the end record: 4099 lines.
    const auto lines = linesOf(writeHex(randomBytes(0x10010, 1), 0));
    ASSERT_EQ(lines.size(), 4096u + 3u);
    for (uint32_t i = 0; i < 4096; ++i) {
        ASSERT_EQ(lines[i].substr(0, 9), ":10" + toHex(i * 16, 4) + "00") << i;
    }
    EXPECT_EQ(lines[4096], ":020000021000EC");
    EXPECT_EQ(lines[4097].substr(0, 9), ":10000000");
    EXPECT_EQ(lines[4098], ":00000001FF");
}

TEST(IntelHexWriter, WindowsFromOneMebibyteOnUseLinearAddressRecords) {
    // The last window below 1 MiB uses segment 0xF000. The window at 0x100000 switches to a linear
    // record with upper address 0x0010. Lines: 0x10001 data records, 15 segment records, 1 linear
    // record and the end record.
    const auto text = writeHex(randomBytes(0x100010, 2), 0);
    const auto lines = linesOf(text);
    EXPECT_NE(text.find("\n:02000002F0000C\n"), std::string::npos);
    ASSERT_EQ(lines.size(), 0x10001u + 16u + 1u);
    EXPECT_EQ(lines[lines.size() - 3], ":020000040010EA");
    EXPECT_EQ(lines[lines.size() - 2].substr(0, 9), ":10000000");
}

TEST(IntelHexWriter, StartAddressFromOneMebibyteOnBeginsWithALinearAddressRecord) {
    // 0x1F0020 is above 1 MiB, so the first record is linear with upper address 0x001F and the
    // data record has offset 0x0020.
    const auto lines = linesOf(writeHex(counting(4), 0x1F0020));
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[0], ":02000004001FDB");
    EXPECT_EQ(lines[1].substr(0, 9), ":04002000");
}

TEST(IntelHexWriter, LimitZeroWritesOneEmptyDataRecordAndTheEndRecord) {
    // Limit 0 still writes one data record with no bytes before the end record.
    EXPECT_EQ(writeHex(counting(20), 0, 0), ":0000000000\n:00000001FF\n");
}

TEST(IntelHexWriter, LimitBeyondTheImageWritesFillBytes) {
    // Limit 4 on a 2-byte image pads with 0xFF, the fill byte of a default MemoryImage.
    EXPECT_EQ(writeHex({0x01, 0x02}, 0, 4), ":040000000102FFFFFB\n:00000001FF\n");
}

TEST(IntelHexWriter, GapsBetweenBlocksAreWrittenAsTheFillByte) {
    // The fill byte is 0x00, so the holes at 0x101 and 0x102 come out as zeros and the count runs
    // from 0x100 to 0x103, giving 4.
    MemoryImage image(0x00);
    const uint8_t a[] = {0xA1};
    const uint8_t b[] = {0xB1};
    image.write(a, 1, 0x100);
    image.write(b, 1, 0x103);
    IntelHex hex(caseFile(".hex"), &image, 0x100);
    EXPECT_EQ(hex.writeFile(-1), 4u);
    EXPECT_EQ(slurp(caseFile(".hex")), ":04010000A10000B1A9\n:00000001FF\n");
}

TEST(IntelHexWriter, ReplacesALongerOldFileWhole) {
    const std::string file = caseFile(".hex");
    // The old 4096 bytes must be truncated. 44, 20 and 12 are the lengths of the three lines of
    // the 20-byte text, line feeds included.
    spill(file, std::string(4096, 'x'));
    MemoryImage image;
    image.write(counting(20).data(), 20, 0);
    IntelHex(file, &image, 0).writeFile(-1);
    EXPECT_EQ(slurp(file).size(), 44u + 20u + 12u);
    EXPECT_EQ(slurp(file).back(), '\n');
    EXPECT_EQ(slurp(file).find('x'), std::string::npos);
}

TEST(IntelHexWriter, WithoutAnImageWritesNothingAndLeavesTheFileAlone) {
    const std::string file = caseFile(".hex");
    spill(file, "old");
    // With a null image writeFile returns 0 and leaves the existing file unchanged.
    EXPECT_EQ(IntelHex(file, nullptr, 0).writeFile(-1), 0u);
    EXPECT_EQ(slurp(file), "old");
}

TEST(IntelHexWriter, AFileThatCannotBeCreatedCountsNoBytes) {
    MemoryImage image;
    image.write(counting(4).data(), 4, 0);
    // A file that cannot be created counts 0, not the image size.
    EXPECT_EQ(IntelHex("no-such-folder/out.hex", &image, 0).writeFile(-1), 0u);
}

TEST(IntelHexWriter, SetImageAndSetStartAddressApplyToTheNextWrite) {
    MemoryImage image;
    image.write(counting(20).data(), 20, 0x500);
    // The image lies at 0x500, yet the first line is the segment record for the new start 0x12340,
    // so the address written comes from the start address.
    IntelHex hex(caseFile(".hex"), nullptr, 0);
    hex.setImage(&image);
    hex.setStartAddress(0x12340);
    EXPECT_EQ(hex.writeFile(-1), 20u);
    EXPECT_EQ(linesOf(slurp(caseFile(".hex")))[0], ":020000021000EC");
}

// Every image the writer writes must read back to the same bytes at startAddress on, whatever the
// start address and size: unaligned starts, window edges, and the change to linear addressing.
struct RoundTrip {
    uint32_t startAddress;
    uint32_t size;
};

void PrintTo(const RoundTrip& c, std::ostream* out) {
    *out << "at " << std::hex << c.startAddress << " size " << c.size << std::dec;
}

class IntelHexRoundTrip : public ::testing::TestWithParam<RoundTrip> {};

TEST_P(IntelHexRoundTrip, ReadsBackTheBytesWritten) {
    // Mixing start and size in the seed gives each case different bytes.
    const auto bytes = randomBytes(GetParam().size, GetParam().startAddress ^ GetParam().size);
    const std::string text = writeHex(bytes, GetParam().startAddress);
    MemoryImage back;
    parse(text, back);
    // The lowest address read back must equal the start address, and the size must equal the byte
    // count.
    EXPECT_EQ(back.minAddr(), GetParam().startAddress);
    EXPECT_EQ(back.size(), bytes.size());
    EXPECT_EQ(imageBytes(back, bytes.size()), bytes);
}

// 0xFFEF + 18 and 0xFFF8 + 32 cross the first 64 KiB edge part-way through a run. 0xF8003 +
// 0x20000 crosses 1 MiB, and 0x7FFFFFF0 needs a linear record from the start.
INSTANTIATE_TEST_SUITE_P(Images, IntelHexRoundTrip,
                         ::testing::Values(RoundTrip{0, 1}, RoundTrip{0, 0x10000}, RoundTrip{0, 0x10001},
                                           RoundTrip{0x8, 0x20000}, RoundTrip{0xFFEF, 18},
                                           RoundTrip{0xFFF8, 32}, RoundTrip{0x12345, 0x30000},
                                           RoundTrip{0xF8003, 0x20000}, RoundTrip{0x7FFFFFF0, 0x30}),
                         [](const auto& info) {
                             // Width 1 gives minimal digits, for example "at12345size30000".
                             return "at" + toHex(info.param.startAddress, 1) + "size" +
                                    toHex(info.param.size, 1);
                         });

// --- reader ---

TEST(IntelHexReader, ReturnsTheEndRecordLineLengthOrZeroWithoutOne) {
    MemoryImage image;
    // 13 and 11 are the end record line's length with CR LF and with nothing after it. With no end
    // record, or no text, the result is 0.
    EXPECT_EQ(parse(":020100001122CA\r\n:00000001FF\r\n", image), 13);
    EXPECT_EQ(parse(":020100001122CA\n:00000001FF", image), 11);
    EXPECT_EQ(parse(":020100001122CA\n", image), 0);
    EXPECT_EQ(parse("", image), 0);
}

struct LineEnds {
    const char* name;
    const char* text;
};

void PrintTo(const LineEnds& c, std::ostream* out) { *out << c.name; }

class IntelHexLineEnds : public ::testing::TestWithParam<LineEnds> {};

TEST_P(IntelHexLineEnds, DataRecordsParse) {
    MemoryImage image;
    parse(GetParam().text, image);
    // Every variant, lowercase digits and missing line end or end record included, must place
    // exactly 0xAB, 0xCD at 0x100.
    EXPECT_EQ(readAt(image, 0x100, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
    EXPECT_EQ(image.size(), 2u);
}

INSTANTIATE_TEST_SUITE_P(Texts, IntelHexLineEnds,
                         ::testing::Values(LineEnds{"lf", ":02010000ABCD85\n:00000001FF\n"},
                                           LineEnds{"crlf", ":02010000ABCD85\r\n:00000001FF\r\n"},
                                           LineEnds{"lowercase", ":02010000abcd85\n:00000001ff\n"},
                                           LineEnds{"noFinalLineEnd", ":02010000ABCD85\n:00000001FF"},
                                           LineEnds{"noEndRecord", ":02010000ABCD85\n"}),
                         [](const auto& info) { return std::string(info.param.name); });

struct Placement {
    const char* name;
    const char* addressRecord;
    uint64_t at;
};

void PrintTo(const Placement& c, std::ostream* out) { *out << c.name; }

class IntelHexPlacement : public ::testing::TestWithParam<Placement> {};

TEST_P(IntelHexPlacement, AddressRecordsSetTheBaseOfTheDataRecords) {
    MemoryImage image;
    // The same record at offset 0x0010 follows each address record. Segment 0x1000 puts it at
    // 0x10010 and linear upper address 0x00FF at 0xFF0010, while start address records (03, 05)
    // leave the base at 0.
    parse(std::string(GetParam().addressRecord) + ":0400100040414243E6\n:00000001FF\n", image);
    EXPECT_EQ(image.minAddr(), GetParam().at);
    EXPECT_EQ(readAt(image, GetParam().at, 4), (std::vector<uint8_t>{0x40, 0x41, 0x42, 0x43}));
}

INSTANTIATE_TEST_SUITE_P(Records, IntelHexPlacement,
                         ::testing::Values(Placement{"none", "", 0x10},
                                           Placement{"segment", ":020000021000EC\n", 0x10010},
                                           Placement{"linear", ":0200000400FFFB\n", 0xFF0010},
                                           Placement{"startSegmentIgnored", ":0400000312340000B3\n", 0x10},
                                           Placement{"startLinearIgnored", ":0400000500001234B1\n", 0x10}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexReader, ARecordCrossingTheSegmentEndIsNotWrappedWithinIt) {
    MemoryImage image;
    // Base 0x10000 plus offset 0xFFF8 gives 0x1FFF8, and the 16 bytes run on to 0x20007 rather
    // than wrapping back to 0x10000.
    parse(":020000021000EC\n:10FFF800000102030405060708090A0B0C0D0E0F81\n:00000001FF\n", image);
    EXPECT_EQ(image.minAddr(), 0x1FFF8u);
    EXPECT_EQ(image.maxAddr(), 0x20007u);
    EXPECT_EQ(readAt(image, 0x20000, 8), (std::vector<uint8_t>{8, 9, 10, 11, 12, 13, 14, 15}));
}

TEST(IntelHexReader, AddressesWrapAt4GiB) {
    MemoryImage image;
    // Upper address 0xFFFF plus offset 0xFFFE gives 0xFFFFFFFE, and the last two bytes wrap to
    // addresses 0 and 1.
    parse(":02000004FFFFFC\n:04FFFE0040414243F9\n:00000001FF\n", image);
    EXPECT_EQ(readAt(image, 0xFFFFFFFE, 2), (std::vector<uint8_t>{0x40, 0x41}));
    EXPECT_EQ(readAt(image, 0, 2), (std::vector<uint8_t>{0x42, 0x43}));
}

struct EndCase {
    const char* name;
    const char* text;
    int32_t result;
};

void PrintTo(const EndCase& c, std::ostream* out) { *out << c.name; }

class IntelHexEndRecord : public ::testing::TestWithParam<EndCase> {};

TEST_P(IntelHexEndRecord, EndsTheParseAndNothingAfterItIsRead) {
    MemoryImage image;
    // Parsing stops at the first end record and returns its line length, so nothing after it, not
    // even garbage, is read and the image stays empty.
    EXPECT_EQ(parse(GetParam().text, image), GetParam().result);
    EXPECT_TRUE(image.blocks().empty());
}

INSTANTIATE_TEST_SUITE_P(Texts, IntelHexEndRecord,
                         ::testing::Values(EndCase{"alone", ":00000001FF\n", 12},
                                           EndCase{"alone_crlf", ":00000001FF\r\n", 13},
                                           EndCase{"beforeRecords", ":00000001FF\n:02010000ABCD85\n", 12},
                                           EndCase{"beforeGarbage", ":00000001FF\nnot a record\n", 12}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(IntelHexReader, AWrongChecksumDigitFailsAfterTheLinesBeforeIt) {
    MemoryImage image;
    try {
        // The second line's checksum is one too high. The first line's bytes are already in the
        // image when the exception is thrown.
        parse(":020100001122CA\n:02010200ABCD84\n:00000001FF\n", image);
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kChecksumFailure);
    }
    EXPECT_EQ(readAt(image, 0x100, 2), (std::vector<uint8_t>{0x11, 0x22}));
    EXPECT_EQ(image.size(), 2u);
}

TEST(IntelHexReader, WithoutAnImageFailsWithTheChecksumText) {
    // With no image, even a valid end record fails with the checksum message.
    IntelHex hex("", nullptr, 0);
    const std::string text = ":00000001FF\n";
    try {
        hex.readBuffer(text.data(), static_cast<uint32_t>(text.size()));
        FAIL() << "no exception";
    } catch (const std::runtime_error& e) {
        EXPECT_STREQ(e.what(), kChecksumFailure);
    }
}

TEST(IntelHexReader, ALineOfFewerThanSevenCharactersIsOutOfRange) {
    MemoryImage image;
    // An empty line is shorter than the seven-character minimum, and the bytes of the line before
    // it stay in the image.
    EXPECT_THROW(parse(":020100001122CA\n\n:00000001FF\n", image), std::out_of_range);
    EXPECT_EQ(image.size(), 2u);
    EXPECT_THROW(parse(":0000\n", image), std::out_of_range);
}

TEST(IntelHexReader, AFieldThatDoesNotStartWithAHexDigitIsAnInvalidArgument) {
    MemoryImage image;
    // 'X' stands where the byte count's first digit belongs.
    EXPECT_THROW(parse(":X0000001FF\n", image), std::invalid_argument);
    // The byte sum is right, but the record claims more data than the line holds.
    EXPECT_THROW(parse(":05000000FB\n", image), std::invalid_argument);
}

TEST(IntelHexReader, TheBufferConstructorParsesAtOnce) {
    MemoryImage image;
    const std::string text = ":02010000ABCD85\n:00000001FF\n";
    // The buffer constructor parses at once, so a bad checksum throws from the constructor itself.
    IntelHex hex(text.data(), static_cast<uint32_t>(text.size()), &image, 0);
    EXPECT_EQ(image.size(), 2u);
    const std::string bad = ":02010000ABCD86\n";
    EXPECT_THROW(IntelHex(bad.data(), static_cast<uint32_t>(bad.size()), &image, 0), std::runtime_error);
}

TEST(IntelHexReader, ReadFileParsesTheFileAndCountsItsBytes) {
    const std::string text = ":02010000ABCD85\r\n:00000001FF\r\n";
    spill(caseFile(".hex"), text);
    MemoryImage image;
    IntelHex hex(caseFile(".hex"), &image, 0);
    // readFile returns the file's length, 30 here, rather than the end record line's length.
    EXPECT_EQ(hex.readFile(), text.size());
    EXPECT_EQ(readAt(image, 0x100, 2), (std::vector<uint8_t>{0xAB, 0xCD}));
}

TEST(IntelHexReader, ReadFileOfAMissingFileReadsNothing) {
    MemoryImage image;
    // A missing file reads as 0 bytes, throws nothing and leaves the image empty.
    EXPECT_EQ(IntelHex("missing.hex", &image, 0).readFile(), 0u);
    EXPECT_TRUE(image.blocks().empty());
}

TEST(IntelHexReader, ReadFileLetsTheChecksumFailurePass) {
    spill(caseFile(".hex"), ":02010000ABCD86\n");
    MemoryImage image;
    // readFile lets the reader's runtime_error through to the caller.
    EXPECT_THROW(IntelHex(caseFile(".hex"), &image, 0).readFile(), std::runtime_error);
}

TEST(IntelHexReader, GetLineTakesOneLineAtATime) {
    IntelHex hex("", nullptr, 0);
    const std::string text = ":00000001FF\r\n:00000001FE\nrest";
    std::string line;
    const auto length = static_cast<uint32_t>(text.size());
    // getLine keeps its place in the text between calls. The first call returns 13 with the CR LF
    // line. The second returns −1 but still gives the LF line. The unterminated "rest" throws
    // std::invalid_argument, and the call after that returns 0 with an empty line.
    EXPECT_EQ(hex.getLine(text.data(), length, line), 13);
    EXPECT_EQ(line, ":00000001FF\r\n");
    EXPECT_EQ(hex.getLine(text.data(), length, line), -1);
    EXPECT_EQ(line, ":00000001FE\n");
    EXPECT_THROW(hex.getLine(text.data(), length, line), std::invalid_argument);
    EXPECT_EQ(hex.getLine(text.data(), length, line), 0);
    EXPECT_EQ(line, "");
}

// --- records and digits ---

struct HexCase {
    uint32_t value;
    int width;
    bool prefix;
    const char* text;
};

void PrintTo(const HexCase& c, std::ostream* out) { *out << c.text; }

class ToHexCases : public ::testing::TestWithParam<HexCase> {};

// Width is a minimum: 0x12345 at width 2 keeps five digits, 0 at width 0 still gives "0", and the
// "0x" prefix does not count toward the width.
TEST_P(ToHexCases, GivesUpperCaseDigitsPaddedToTheWidth) {
    EXPECT_EQ(toHex(GetParam().value, GetParam().width, GetParam().prefix), GetParam().text);
}

INSTANTIATE_TEST_SUITE_P(Values, ToHexCases,
                         ::testing::Values(HexCase{0xAB, 4, false, "00AB"},
                                           HexCase{0x12345, 2, false, "12345"}, HexCase{0, 0, false, "0"},
                                           HexCase{0xff, 2, true, "0xFF"},
                                           HexCase{0xDEADBEEF, 8, true, "0xDEADBEEF"},
                                           HexCase{7, 10, false, "0000000007"}),
                         [](const auto& info) { return "case" + std::to_string(info.index); });

TEST(IntelRecords, ANormalRecordRefusesBytesBeyondItsCapacity) {
    // A record of capacity 2 refuses the third byte. Writing it outputs one data record at the set
    // address and empties it, so count() is 0 afterwards.
    NormalRecord record(2);
    EXPECT_EQ(record.capacity(), 2u);
    EXPECT_TRUE(record.addByte(0x11));
    EXPECT_TRUE(record.addByte(0x22));
    EXPECT_FALSE(record.addByte(0x33));
    record.setAddress(0x0100);
    std::ostringstream out;
    record.write(out);
    EXPECT_EQ(out.str(), ":020100001122CA\n");
    EXPECT_EQ(record.count(), 0u);
}

TEST(IntelRecords, AddressAndEndRecordsWriteTheirFixedForms) {
    // Writing the same address record twice gives identical text, so write leaves its segment
    // unchanged.
    ExtAddressRecord segment;
    EndOfFileRecord end;
    segment.setSegment(0x1000);
    std::ostringstream out;
    segment.write(out);
    segment.write(out);
    end.write(out);
    EXPECT_EQ(out.str(), ":020000021000EC\n:020000021000EC\n:00000001FF\n");
}

}  // namespace
