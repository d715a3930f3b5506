/*
 * Tests ByteReader, a cursor over a byte buffer with fixed-width reads in both byte orders, seek
 * and skip, zero-ended text, and bounded sub-readers from window and clipped. A read that would
 * pass the end returns zero and sets a failure that stays: every later read returns nothing, even
 * after seeking back. window fails when its range does not fit, while clipped trims the range and
 * never fails.
 */
#include <gtest/gtest.h>

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <limits>
#include <string>
#include <vector>

#include "net/ByteReader.h"

namespace {

// Six distinct bytes, so a wrong offset or byte order shows in the value.
const std::vector<std::uint8_t> bytes = {0x12, 0x34, 0x56, 0x78, 0x9A, 0xBC};

// name becomes the test's name, start is the seek position, and ok is the state expected after the
// read.
struct ReadCase {
    const char* name;
    std::size_t start;
    std::function<std::uint64_t(ByteReader&)> read;
    std::uint64_t expected;
    bool ok;
};

class ByteReaderRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ByteReaderRead, ReadsInBoundsAndGivesZeroPastTheEnd) {
    const ReadCase& c = GetParam();
    ByteReader reader(bytes);
    reader.seek(c.start);
    EXPECT_EQ(c.read(reader), c.expected);
    EXPECT_EQ(reader.ok(), c.ok);
}

// For example, u32le from 1 reads 34 56 78 9A as 0x9A785634. Each OneShort case starts where
// exactly one byte is missing, so the result is zero and the reader fails.
INSTANTIATE_TEST_SUITE_P(
    Fields, ByteReaderRead,
    testing::Values(ReadCase{"u8First", 0, [](ByteReader& r) { return r.u8(); }, 0x12, true},
                    ReadCase{"u8Last", 5, [](ByteReader& r) { return r.u8(); }, 0xBC, true},
                    ReadCase{"u8AtEnd", 6, [](ByteReader& r) { return r.u8(); }, 0, false},
                    ReadCase{"u16be", 0, [](ByteReader& r) { return r.u16be(); }, 0x1234, true},
                    ReadCase{"u16le", 0, [](ByteReader& r) { return r.u16le(); }, 0x3412, true},
                    ReadCase{"u16beLastTwo", 4, [](ByteReader& r) { return r.u16be(); }, 0x9ABC, true},
                    ReadCase{"u16beOneShort", 5, [](ByteReader& r) { return r.u16be(); }, 0, false},
                    ReadCase{"u16leOneShort", 5, [](ByteReader& r) { return r.u16le(); }, 0, false},
                    ReadCase{"u32be", 1, [](ByteReader& r) { return r.u32be(); }, 0x3456789A, true},
                    ReadCase{"u32le", 1, [](ByteReader& r) { return r.u32le(); }, 0x9A785634, true},
                    ReadCase{"u32beLastFour", 2, [](ByteReader& r) { return r.u32be(); }, 0x56789ABC, true},
                    ReadCase{"u32beOneShort", 3, [](ByteReader& r) { return r.u32be(); }, 0, false},
                    ReadCase{"u32leOneShort", 3, [](ByteReader& r) { return r.u32le(); }, 0, false},
                    ReadCase{"seekPastEnd", 7, [](ByteReader& r) { return r.u8(); }, 0, false}),
    [](const testing::TestParamInfo<ReadCase>& info) { return std::string(info.param.name); });

// Reads advance the position by their width, 1 + 2 + 2 = 5, which leaves one byte.
TEST(ByteReader, FieldsFollowOneAnother) {
    ByteReader reader(bytes);
    EXPECT_EQ(reader.u8(), 0x12);
    EXPECT_EQ(reader.u16be(), 0x3456);
    EXPECT_EQ(reader.u16le(), 0x9A78);
    EXPECT_EQ(reader.position(), 5u);
    EXPECT_EQ(reader.remaining(), 1u);
    EXPECT_TRUE(reader.ok());
}

// At position 4 only two bytes remain for a four-byte read. After that failure, seek(0) restores
// nothing: remaining is 0 and rest and text are empty.
TEST(ByteReader, AFailureStaysAndLaterReadsReadNothing) {
    ByteReader reader(bytes);
    reader.skip(4);
    EXPECT_EQ(reader.u32be(), 0u);  // two bytes short
    EXPECT_FALSE(reader.ok());
    EXPECT_EQ(reader.u8(), 0u);  // would be in bounds on its own
    reader.seek(0);
    EXPECT_EQ(reader.u16be(), 0u);
    EXPECT_EQ(reader.remaining(), 0u);
    EXPECT_TRUE(reader.rest().empty());
    EXPECT_EQ(reader.text(), "");
    EXPECT_FALSE(reader.ok());
}

// bytes copies all or nothing: from position 3 three bytes remain for four, so output keeps its
// old contents.
TEST(ByteReader, BytesPastTheEndLeaveTheOutputUntouched) {
    ByteReader reader(bytes);
    std::array<std::uint8_t, 4> output = {1, 2, 3, 4};
    reader.skip(3);
    EXPECT_FALSE(reader.bytes(output.data(), 4));
    EXPECT_EQ(output, (std::array<std::uint8_t, 4>{1, 2, 3, 4}));
    EXPECT_FALSE(reader.ok());

    ByteReader whole(bytes);
    whole.skip(2);
    EXPECT_TRUE(whole.bytes(output.data(), 4));
    EXPECT_EQ(output, (std::array<std::uint8_t, 4>{0x56, 0x78, 0x9A, 0xBC}));
    EXPECT_TRUE(whole.ok());
}

// Each text call consumes its zero byte. At the end of the buffer it gives "" without failing.
TEST(ByteReader, TextEndsAtItsZeroOrAtTheEnd) {
    const std::vector<std::uint8_t> texts = {'a', 'b', 0, 'c', 'd'};
    ByteReader reader(texts);
    EXPECT_EQ(reader.text(), "ab");
    EXPECT_EQ(reader.text(), "cd");
    EXPECT_EQ(reader.text(), "");
    EXPECT_TRUE(reader.ok());
}

// The window's offset counts from the buffer's start, not from the reader's position: at position
// 1, window(2, 3) reads 0x56 0x78. Its third byte is too few for the second u16be.
TEST(ByteReader, WindowIsBoundedAndLeavesItsParentAlone) {
    ByteReader reader(bytes);
    reader.skip(1);
    ByteReader inside = reader.window(2, 3);
    EXPECT_EQ(inside.length(), 3u);
    EXPECT_EQ(inside.u16be(), 0x5678);
    EXPECT_EQ(inside.u16be(), 0u);
    EXPECT_FALSE(inside.ok());

    // The ranges 4 + 3 = 7 and a start at 7 both pass the six-byte end, but an empty window
    // exactly at the end is valid.
    EXPECT_FALSE(reader.window(4, 3).ok());
    EXPECT_FALSE(reader.window(7, 0).ok());
    EXPECT_TRUE(reader.window(6, 0).ok());
    EXPECT_TRUE(reader.ok());
    EXPECT_EQ(reader.u8(), 0x34);
}

// Counts are cut to what lies inside: (4, 3) keeps 2, a start at or past 6 keeps 0, and the
// largest size_t count does not overflow and keeps all 6.
TEST(ByteReader, ClippedKeepsWhatLiesInsideAndNeverFails) {
    const ByteReader reader(bytes);
    struct Case {
        std::size_t offset, count, length;
    };
    for (const Case c : {Case{1, 2, 2}, Case{4, 3, 2}, Case{6, 1, 0}, Case{9, 2, 0},
                         Case{0, std::numeric_limits<std::size_t>::max(), 6}}) {
        ByteReader part = reader.clipped(c.offset, c.count);
        EXPECT_TRUE(part.ok()) << c.offset;
        EXPECT_EQ(part.length(), c.length) << c.offset;
    }
    EXPECT_EQ(reader.clipped(4, 3).u16be(), 0x9ABC);
}

// A null buffer counts as empty whatever length is given, and the u8 read then fails.
TEST(ByteReader, NoBytesAtAll) {
    ByteReader reader(nullptr, 10);
    EXPECT_EQ(reader.length(), 0u);
    EXPECT_EQ(reader.text(), "");
    EXPECT_EQ(reader.u8(), 0u);
    EXPECT_FALSE(reader.ok());
}

}  // namespace
