// Agreement with srec_cat (Debian's srecord), the Intel HEX tool engineers already use: every file our
// writer writes converts to the image's bytes, and every file srec_cat writes reads back to its input.
#include <gtest/gtest.h>

#include <sys/wait.h>

#include <cstdint>
#include <cstdlib>
#include <string>
#include <vector>

#include "firmware/IntelHex.h"
#include "firmware/ToHex.h"
#include "tests/firmware/HexTestSupport.h"

namespace {

// Runs a srec_cat command line; it must succeed without a word on its error stream.
void srecCat(const std::string& arguments) {
    // std::system returns a wait status, which WIFEXITED and WEXITSTATUS turn into the exit code.
    // The captured error text is shown on failure and must also be empty on success, so a warning
    // from srec_cat counts as a failure.
    const std::string errors = caseFile(".err");
    const int status = std::system(("srec_cat " + arguments + " 2>" + errors).c_str());
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "srec_cat " << arguments << "\n"
                                                               << slurp(errors);
    EXPECT_EQ(slurp(errors), "") << "srec_cat " << arguments;
}

std::vector<uint8_t> asBytes(const std::string& text) { return {text.begin(), text.end()}; }

struct Piece {
    uint32_t offset;  // from the image's first byte
    uint32_t size;
};

struct WriterCase {
    const char* name;
    uint32_t startAddress;
    std::vector<Piece> pieces;
    // Passed to writeFile. A negative value writes the whole image; otherwise exactly this many
    // bytes are expected, even past the image's end.
    int32_t limit;
};

// Prints only the name, so gtest reports show the case name instead of the vector of pieces.
void PrintTo(const WriterCase& c, std::ostream* out) { *out << c.name; }

class OurHexThroughSrecCat : public ::testing::TestWithParam<WriterCase> {};

TEST_P(OurHexThroughSrecCat, GivesTheImageBytes) {
    const WriterCase& c = GetParam();
    MemoryImage image;
    uint32_t seed = 1;
    // Seeds 1, 2, 3 … give each piece its own reproducible bytes, written at its offset from image
    // address 0. The HEX file then places the image at startAddress.
    for (const Piece& piece : c.pieces) {
        const auto bytes = randomBytes(piece.size, seed++);
        image.write(bytes.data(), piece.size, piece.offset);
    }
    const std::string hexFile = caseFile(".hex");
    const std::string binFile = caseFile(".bin");
    IntelHex hex(hexFile, &image, c.startAddress);
    const uint32_t written = hex.writeFile(c.limit);
    // In limitBeyondImage this is 0x12000, far more than the 50 bytes the image holds.
    ASSERT_EQ(written, c.limit < 0 ? image.size() : static_cast<uint64_t>(c.limit));

    srecCat(hexFile + " -intel -o " + binFile + " -binary");

    const auto binary = asBytes(slurp(binFile));
    // srec_cat's binary output starts at address 0, and the checks expect startAddress zero bytes
    // ahead of the payload, followed by exactly written bytes.
    ASSERT_EQ(binary.size(), static_cast<uint64_t>(c.startAddress) + written);
    EXPECT_EQ(std::vector<uint8_t>(binary.begin(), binary.begin() + c.startAddress),
              std::vector<uint8_t>(c.startAddress, 0));
    const std::vector<uint8_t> payload(binary.begin() + c.startAddress, binary.end());
    // In gapsAsFill the holes between pieces must come out as the image's fill byte, since the HEX
    // file writes them as data.
    EXPECT_TRUE(payload == imageBytes(image, written)) << "the converted bytes differ from the image";
}

// The cases cross the first 64 KiB window and the 1 MiB boundary, start unaligned or above 1 MiB,
// and leave gaps.
INSTANTIATE_TEST_SUITE_P(
    Images, OurHexThroughSrecCat,
    ::testing::Values(WriterCase{"small", 0, {{0, 20}}, -1}, WriterCase{"twoWindows", 0, {{0, 0x10010}}, -1},
                      WriterCase{"oneAndAHalfMiB", 0, {{0, 0x180000}}, -1},
                      WriterCase{"startAbove64KiB", 0x12340, {{0, 0x20000}}, -1},
                      WriterCase{"unalignedStart", 0x1FFF9, {{0, 0x30000}}, -1},
                      WriterCase{"acrossOneMiB", 0xF8000, {{0, 0x20000}}, -1},
                      WriterCase{"startAboveOneMiB", 0x123456, {{0, 0x18000}}, -1},
                      WriterCase{"gapsAsFill", 0x100, {{0, 100}, {0x18000, 300}, {0x30000, 16}}, -1},
                      WriterCase{"limitBeyondImage", 0x20000, {{0, 50}}, 0x12000}),
    [](const auto& info) { return std::string(info.param.name); });

struct ReaderCase {
    const char* name;
    int addressLength;  // 2: no address records, 3: segment (02), 4: linear (04)
    int lineLength;
    std::vector<Piece> pieces;  // at absolute addresses
    // Appended to the srec_cat command line unchanged, such as an execution start address that the
    // reader has to pass over.
    const char* extra;
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << c.name; }

class SrecCatHexThroughOurReader : public ::testing::TestWithParam<ReaderCase> {};

TEST_P(SrecCatHexThroughOurReader, ReadsBackTheSameBytes) {
    const ReaderCase& c = GetParam();
    std::string inputs;
    std::vector<std::vector<uint8_t>> contents;
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        // Seeds 100 + i keep the pieces distinct and reproducible. Each piece goes into its own
        // binary file, which -offset places at its absolute address.
        contents.push_back(randomBytes(c.pieces[i].size, static_cast<uint32_t>(100 + i)));
        const std::string file = caseFile("." + std::to_string(i) + ".bin");
        spill(file, std::string(contents.back().begin(), contents.back().end()));
        // toHex with width 1 and a prefix gives minimal digits such as "0x100".
        inputs += file + " -binary -offset " + toHex(c.pieces[i].offset, 1, true) + " ";
    }
    const std::string hexFile = caseFile(".hex");
    srecCat(inputs + "-o " + hexFile + " -intel -address-length=" + std::to_string(c.addressLength) +
            " -line-length=" + std::to_string(c.lineLength) + " " + c.extra);

    MemoryImage image;
    IntelHex hex(hexFile, &image, 0);
    // readFile must count every byte of the file that srec_cat wrote.
    EXPECT_EQ(hex.readFile(), slurp(hexFile).size());
    EXPECT_EQ(image.minAddr(), c.pieces.front().offset);
    // For segmentWithGaps the bounds are 0x10 and 0xE0000 + 0x1FFEF − 1 = 0xFFFEE.
    EXPECT_EQ(image.maxAddr(), c.pieces.back().offset + c.pieces.back().size - 1);
    for (std::size_t i = 0; i < c.pieces.size(); ++i) {
        // srec_cat writes the records in address order, so each piece becomes one block.
        std::vector<uint8_t> back(c.pieces[i].size);
        image.read(back.data(), c.pieces[i].size, c.pieces[i].offset);
        EXPECT_TRUE(back == contents[i]) << "piece " << i << " differs";
    }
}

// The segment cases stay below 1 MiB, the reach of segment addressing. linearWithGaps places
// pieces at 0, 16 MiB and near 2 GiB, and the line lengths range from 20 to 521.
INSTANTIATE_TEST_SUITE_P(
    Files, SrecCatHexThroughOurReader,
    ::testing::Values(
        ReaderCase{"noAddressRecords", 2, 44, {{0x100, 0xF000}}, ""},
        ReaderCase{"segmentShortLines", 3, 20, {{0x8, 0x30000}}, ""},
        ReaderCase{"segmentDefaultLines", 3, 76, {{0xFFF0, 0x40000}}, ""},
        ReaderCase{"segmentLongLines", 3, 521, {{0x12345, 0x50000}}, "-execution-start-address=0x1234"},
        ReaderCase{"segmentWithGaps", 3, 44, {{0x10, 300}, {0x2FFF0, 0x100}, {0xE0000, 0x1FFEF}}, ""},
        ReaderCase{"linearShortLines", 4, 27, {{0x1FFFF0, 0x20000}}, ""},
        ReaderCase{"linearLongLines", 4, 521, {{0xFFF80, 0x40000}}, "-execution-start-address=0x12345678"},
        ReaderCase{"linearWithGaps", 4, 60, {{0x0, 0x10}, {0x1000000, 0x11000}, {0x7FFF0000, 0x20000}}, ""}),
    [](const auto& info) { return std::string(info.param.name); });

}  // namespace
