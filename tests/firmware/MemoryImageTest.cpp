/*
 * Tests MemoryImage, a sparse byte image kept as a list of MemoryBlocks, and the MemoryBlock it is
 * built from. They pin down when a write extends a block, overwrites it or starts a new one, and
 * how a write that runs into the next block goes on inside that block without merging the two.
 * They also cover what the minimum, maximum and size report, how the read and write cursors used
 * by getByte and putByte move, and that addresses outside any block read as the fill byte.
 * ReferenceImage restates the block walk plainly, and a seeded random run checks the image against
 * it after every operation.
 */
#include "firmware/MemoryImage.h"
#include "tests/ParamName.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <memory>
#include <numeric>
#include <random>
#include <string>
#include <vector>

namespace {

// Returns n bytes that count up from first and wrap past 255 because the element type is uint8_t;
// for example, counting(4, 16) gives {16, 17, 18, 19}.
std::vector<uint8_t> counting(std::size_t n, uint8_t first = 0) {
    std::vector<uint8_t> bytes(n);
    std::iota(bytes.begin(), bytes.end(), first);
    return bytes;
}

// The image must report every byte as written. An ASSERT in a void helper returns only from the
// helper, so the calling test goes on after a failure.
void writeAt(MemoryImage& image, uint64_t addr, const std::vector<uint8_t>& bytes) {
    ASSERT_EQ(image.write(bytes.data(), static_cast<uint32_t>(bytes.size()), addr), bytes.size());
}

// Uses EXPECT because a function that returns a value cannot hold an ASSERT. The buffer is sized
// to count before the read fills it.
std::vector<uint8_t> readAt(MemoryImage& image, uint64_t addr, uint32_t count) {
    std::vector<uint8_t> out(count);
    EXPECT_EQ(image.read(out.data(), count, addr), count);
    return out;
}

// With fill 0xEE, a byte written three past the data's end pads the gap with the fill, giving {1,
// EE, EE, 4}. A write below start (0xFF) changes nothing, and a read there returns the fill.
TEST(MemoryBlock, AByteBeyondTheEndLandsAtItsAddressWithFillBetween) {
    MemoryBlock block(0x100, 0xEE);
    block.writeByte(0x100, 1);
    block.writeByte(0x103, 4);
    EXPECT_EQ(block.data, (std::vector<uint8_t>{1, 0xEE, 0xEE, 4}));
    block.writeByte(0xFF, 9);
    EXPECT_EQ(block.data, (std::vector<uint8_t>{1, 0xEE, 0xEE, 4}));
    EXPECT_EQ(block.readByte(0xFF), 0xEE);
}

// maxAddr is the last byte written, inclusive (0x100 + 16 - 1 = 0x10F), while the write cursor
// stops one past it at 0x110.
TEST(MemoryImage, FirstWriteMakesOneBlockAndSetsTheAddressRange) {
    MemoryImage image;
    writeAt(image, 0x100, counting(16));
    ASSERT_EQ(image.blocks().size(), 1u);
    EXPECT_EQ(image.blocks()[0]->start, 0x100u);
    EXPECT_EQ(image.blocks()[0]->size(), 16u);
    EXPECT_EQ(image.minAddr(), 0x100u);
    EXPECT_EQ(image.maxAddr(), 0x10Fu);
    EXPECT_EQ(image.size(), 16u);
    EXPECT_EQ(image.writeCursor(), 0x110u);
}

// The second write begins exactly at the block's end (0x100 + 16 = 0x110), so it grows that block
// to 20 bytes instead of starting another.
TEST(MemoryImage, WriteRightAfterABlockExtendsIt) {
    MemoryImage image;
    writeAt(image, 0x100, counting(16));
    writeAt(image, 0x110, counting(4, 16));
    ASSERT_EQ(image.blocks().size(), 1u);
    EXPECT_EQ(image.blocks()[0]->data, counting(20));
    EXPECT_EQ(image.size(), 20u);
}

// Overwriting inside a block leaves its size alone; reading 0x103..0x106 shows the untouched
// neighbours 3 and 6 around the new bytes.
TEST(MemoryImage, WriteInsideABlockOverwritesItsBytes) {
    MemoryImage image;
    writeAt(image, 0x100, counting(16));
    writeAt(image, 0x104, {0xAA, 0xBB});
    ASSERT_EQ(image.blocks().size(), 1u);
    EXPECT_EQ(readAt(image, 0x103, 4), (std::vector<uint8_t>{3, 0xAA, 0xBB, 6}));
    EXPECT_EQ(image.size(), 16u);
}

// Blocks are listed in creation order, not address order: the 0x200 block, written first, is index
// 0. The 4-byte write at 0x1FE puts two bytes at the end of the lower block and, at 0x200 where
// that block ends and the upper one starts, the other two into the upper block. Both blocks keep
// 16 bytes.
TEST(MemoryImage, WriteThatReachesTheNextBlockGoesOnInItWithoutMerging) {
    MemoryImage image;
    writeAt(image, 0x200, counting(16, 0x20));
    writeAt(image, 0x1F0, counting(16, 0x10));
    ASSERT_EQ(image.blocks().size(), 2u);
    writeAt(image, 0x1FE, {0xA1, 0xA2, 0xA3, 0xA4});

    ASSERT_EQ(image.blocks().size(), 2u);
    const MemoryBlock& upper = *image.blocks()[0];
    const MemoryBlock& lower = *image.blocks()[1];
    EXPECT_EQ(lower.start, 0x1F0u);
    EXPECT_EQ(lower.size(), 16u);
    EXPECT_EQ(lower.data[14], 0xA1);
    EXPECT_EQ(lower.data[15], 0xA2);
    EXPECT_EQ(upper.start, 0x200u);
    EXPECT_EQ(upper.size(), 16u);
    EXPECT_EQ(upper.data[0], 0xA3);
    EXPECT_EQ(upper.data[1], 0xA4);
    // lower ends at 0x1F0 + 16 = 0x200, which is upper's start; precedes holds in that direction
    // only.
    EXPECT_TRUE(lower.precedes(upper));
    EXPECT_FALSE(upper.precedes(lower));
    EXPECT_EQ(image.minAddr(), 0x1F0u);
    EXPECT_EQ(image.maxAddr(), 0x20Fu);
}

// Nothing covers 0x100, so a new block starts there and takes bytes 0..7. At 0x108 the new block
// ends where the old one begins, so bytes 8..11 overwrite the old block's first four bytes and its
// 0x84..0x87 stay. The new block is appended as index 1.
TEST(MemoryImage, WriteFromAGapIntoABlockStartsANewBlockThatPrecedesIt) {
    MemoryImage image;
    writeAt(image, 0x108, counting(8, 0x80));
    writeAt(image, 0x100, counting(12));
    ASSERT_EQ(image.blocks().size(), 2u);
    EXPECT_EQ(image.blocks()[1]->start, 0x100u);
    EXPECT_EQ(image.blocks()[1]->size(), 8u);
    EXPECT_EQ(image.blocks()[0]->data, (std::vector<uint8_t>{8, 9, 10, 11, 0x84, 0x85, 0x86, 0x87}));
}

// The first block covers 0x10..0x13 and claims 0x14, one past its end. The second grows to 8
// bytes, then to 9, because 0x28 is one past its end at that point; it spans 0x20..0x28 and claims
// 0x29. The write at 0x28 makes no third block.
TEST(MemoryImage, FindBlockCountsTheAddressAfterABlockAsItsOwnUnlessAnotherStartsThere) {
    MemoryImage image;
    writeAt(image, 0x10, counting(4));
    writeAt(image, 0x20, counting(4));
    writeAt(image, 0x24, counting(4));  // extends the second block
    writeAt(image, 0x28, counting(1));
    const MemoryBlock* first = image.blocks()[0].get();
    const MemoryBlock* second = image.blocks()[1].get();
    EXPECT_EQ(image.findBlock(0x0F), nullptr);
    EXPECT_EQ(image.findBlock(0x10), first);
    EXPECT_EQ(image.findBlock(0x14), first);
    EXPECT_EQ(image.findBlock(0x15), nullptr);
    EXPECT_EQ(image.findBlock(0x1F), nullptr);
    EXPECT_EQ(image.findBlock(0x20), second);
    EXPECT_EQ(image.findBlock(0x29), second);
    EXPECT_EQ(image.findBlock(0x2A), nullptr);
    EXPECT_EQ(image.blocks().size(), 2u);
}

// rewindRead moves the read cursor to the lowest address, 0x10. Each getByte reports success even
// in a gap: 0x11 and 0x12 lie between blocks and 0x15 lies past the data, so all three read the
// default fill 0xFF. Six reads leave the cursor at 0x16.
TEST(MemoryImage, GetByteWalksFromTheLowestAddressWithFillInGaps) {
    MemoryImage image;
    writeAt(image, 0x13, {0x33, 0x34});
    writeAt(image, 0x10, {0x30});
    image.rewindRead();
    std::vector<uint8_t> walked(6);
    for (uint8_t& b : walked) {
        EXPECT_TRUE(image.getByte(b));
    }
    EXPECT_EQ(walked, (std::vector<uint8_t>{0x30, 0xFF, 0xFF, 0x33, 0x34, 0xFF}));
    EXPECT_EQ(image.readCursor(), 0x16u);
}

// given false means the default constructor is used; fill then holds the fill byte that
// constructor is expected to give.
struct FillCase {
    bool given;
    uint8_t fill;
};

void PrintTo(const FillCase& c, std::ostream* out) {
    *out << (c.given ? "fill " : "default fill ") << int{c.fill};
}

class MemoryImageFill : public ::testing::TestWithParam<FillCase> {};

TEST_P(MemoryImageFill, AddressesNoBlockHoldsReadAsTheFillByte) {
    // Both branches of the conditional yield the same pointer type, so a single expression chooses
    // between the two constructors.
    auto made =
        GetParam().given ? std::make_unique<MemoryImage>(GetParam().fill) : std::make_unique<MemoryImage>();
    MemoryImage& image = *made;
    const uint8_t fill = GetParam().fill;
    EXPECT_EQ(image.fill(), fill);
    EXPECT_EQ(readAt(image, 0x1000, 3), std::vector<uint8_t>(3, fill));
    writeAt(image, 0x10, {1, 2});
    // Two bytes before the block at 0x10 and two bytes past its data both read as the fill. The
    // third getByte after the rewind reads 0x12, which also holds the fill.
    EXPECT_EQ(readAt(image, 0x0E, 2), std::vector<uint8_t>(2, fill));
    EXPECT_EQ(readAt(image, 0x10, 4), (std::vector<uint8_t>{1, 2, fill, fill}));
    uint8_t b = 0;
    image.rewindRead();
    image.getByte(b);
    image.getByte(b);
    image.getByte(b);
    EXPECT_EQ(b, fill);
}

// Three cases: the default constructor expected to fill with 0xFF, and explicit fills 0x00 and
// 0x5A.
INSTANTIATE_TEST_SUITE_P(Fill, MemoryImageFill,
                         ::testing::Values(FillCase{false, 0xFF}, FillCase{true, 0x00}, FillCase{true, 0x5A}),
                         PrintedParamName());

// Unlike a write (see the test above with the same layout), a read stays in the block found for
// 0x1FE. The two bytes at 0x200 and 0x201 come back as fill although the upper block holds 0x20
// and 0x21 there.
TEST(MemoryImage, ReadStaysInTheBlockFoundForItsFirstAddress) {
    MemoryImage image;
    writeAt(image, 0x200, counting(16, 0x20));
    writeAt(image, 0x1F0, counting(16, 0x10));
    ASSERT_EQ(image.blocks().size(), 2u);
    std::vector<uint8_t> expected = {0x1E, 0x1F, 0xFF, 0xFF};
    EXPECT_EQ(readAt(image, 0x1FE, 4), expected);
    EXPECT_EQ(readAt(image, 0x200, 2), (std::vector<uint8_t>{0x20, 0x21}));
}

// putByte writes at the write cursor that the last write left at 0x44, growing the block to 6
// bytes and returning 1 each time. maxAddr stays 0x43 and size() stays 4 even though the block now
// holds 6 bytes.
TEST(MemoryImage, PutByteAfterWriteAppendsToThatBlockWithoutMovingMaxAddr) {
    MemoryImage image;
    writeAt(image, 0x40, counting(4));
    EXPECT_EQ(image.putByte(0xEE), 1u);
    EXPECT_EQ(image.putByte(0xEF), 1u);
    ASSERT_EQ(image.blocks().size(), 1u);
    EXPECT_EQ(image.blocks()[0]->data, (std::vector<uint8_t>{0, 1, 2, 3, 0xEE, 0xEF}));
    EXPECT_EQ(image.maxAddr(), 0x43u);
    EXPECT_EQ(image.size(), 4u);
}

// On an empty image the write cursor is 0, so the block starts there. putByte does not touch the
// address range, which keeps its empty values.
TEST(MemoryImage, PutByteIntoAnEmptyRegionStartsABlockAtTheWriteCursor) {
    MemoryImage image;
    image.putByte(7);
    ASSERT_EQ(image.blocks().size(), 1u);
    EXPECT_EQ(image.blocks()[0]->start, 0u);
    EXPECT_EQ(image.minAddr(), UINT64_MAX);
    EXPECT_EQ(image.maxAddr(), 0u);
}

// rewindWrite sets the write cursor to minAddr 0x80, so putByte overwrites the first byte and
// leaves the second one, 1, in place.
TEST(MemoryImage, RewindWriteReturnsTheWriteCursorToTheLowestAddress) {
    MemoryImage image;
    writeAt(image, 0x80, counting(4));
    image.rewindWrite();
    image.putByte(0x99);
    EXPECT_EQ(readAt(image, 0x80, 2), (std::vector<uint8_t>{0x99, 1}));
}

// A zero-length write returns 0 and creates no block.
TEST(MemoryImage, AnImageWithoutBytesHasSizeZeroAndAnEmptyWriteChangesNothing) {
    MemoryImage image;
    EXPECT_EQ(image.size(), 0u);
    const uint8_t byte = 1;
    EXPECT_EQ(image.write(&byte, 0, 0x10), 0u);
    EXPECT_TRUE(image.blocks().empty());
    EXPECT_EQ(image.size(), 0u);
}

// Many small blocks walked a byte at a time: with a walk over the block list per byte this would take
// minutes; it must take well under a second.
TEST(MemoryImage, ByteAccessOverManyBlocksStaysCheap) {
    // Fill 0 makes the gap bytes add nothing to the sum. Each block at i * 8 holds 4 bytes, which
    // leaves 4-byte gaps between blocks that the walk must still step over.
    MemoryImage image(0);
    constexpr uint64_t kBlocks = 50000;
    for (uint64_t i = 0; i < kBlocks; ++i) {
        const uint8_t bytes[4] = {1, 2, 3, static_cast<uint8_t>(i)};
        image.write(bytes, 4, i * 8);
    }
    image.rewindRead();
    uint64_t sum = 0;
    // The loop reads size() bytes from the lowest address, which covers every block and every gap.
    for (uint64_t i = 0; i < image.size(); ++i) {
        uint8_t b = 0;
        image.getByte(b);
        sum += b;
    }
    uint64_t expected = 0;
    for (uint64_t i = 0; i < kBlocks; ++i) {
        // Each block contributes 1 + 2 + 3 + the low byte of i, that is 6 + (i & 0xFF).
        expected += 6 + (i & 0xFF);
    }
    EXPECT_EQ(sum, expected);
}

// The plain algorithm the image must agree with: a walk over the block list for every byte.
class ReferenceImage {
  public:
    // A start address and its bytes; the block covers start .. start + data.size() - 1.
    struct Block {
        uint64_t start;
        std::vector<uint8_t> data;
    };

    // Returns at once the block that starts exactly at addr. Otherwise it returns the last block,
    // by index, whose range from start to one past its end contains addr, or -1 if none does. With
    // blocks at 0x10 (4 bytes) and 0x14, address 0x14 gives the second block because it starts
    // there.
    int find(uint64_t addr) const {
        int found = -1;
        for (std::size_t i = 0; i < blocks.size(); ++i) {
            if (blocks[i].start == addr) return static_cast<int>(i);
            if (blocks[i].start <= addr && addr <= blocks[i].start + blocks[i].data.size()) {
                found = static_cast<int>(i);
            }
        }
        return found;
    }

    // Writes into the block found for addr, or into a local fresh block that is listed only when
    // needed. The write cursor ends at addr + size. minAddr takes the found block's start, which
    // can be below addr when the write lands one past that block's end.
    void write(const std::vector<uint8_t>& bytes, uint64_t addr) {
        int cur = find(addr);
        bool listed = cur >= 0;
        Block fresh{addr, {}};
        Block* b = listed ? &blocks[static_cast<std::size_t>(cur)] : &fresh;
        writeCursor = addr;
        minAddr = std::min(minAddr, b->start);
        maxAddr = std::max(maxAddr, addr + bytes.size() - 1);
        // For each address, the write moves on into another non-empty block when the current block
        // ends exactly where that block starts. Before moving on, it appends fresh so that the
        // bytes written so far are kept.
        for (std::size_t i = 0; i < bytes.size(); ++i) {
            const int next = find(addr + i);
            if (next >= 0) {
                const Block& n = blocks[static_cast<std::size_t>(next)];
                if (!n.data.empty() && n.start != b->start && b->start + b->data.size() == n.start) {
                    if (!listed) {
                        blocks.push_back(fresh);
                        listed = true;
                    }
                    cur = next;
                    b = &blocks[static_cast<std::size_t>(cur)];
                }
            }
            put(*b, addr + i, bytes[i]);
            ++writeCursor;
        }
        // A write that never crossed into another block still lists its fresh block, at the end of
        // the list.
        if (!listed) blocks.push_back(fresh);
    }

    // Creates a block at the cursor when nothing covers it and leaves minAddr and maxAddr alone,
    // as the image does.
    void putByte(uint8_t v) {
        int cur = find(writeCursor);
        if (cur < 0) {
            blocks.push_back({writeCursor, {}});
            cur = static_cast<int>(blocks.size() - 1);
        }
        put(blocks[static_cast<std::size_t>(cur)], writeCursor, v);
        ++writeCursor;
    }

    // 0xFF is the image's default fill; the reference is compared only with default-fill images.
    uint8_t byteAt(uint64_t addr) const {
        const int cur = find(addr);
        return cur < 0 ? 0xFF : get(blocks[static_cast<std::size_t>(cur)], addr);
    }

    // Every byte is taken from the one block found for addr; any byte beyond that block, or every
    // byte when no block is found, stays 0xFF.
    std::vector<uint8_t> read(uint32_t count, uint64_t addr) const {
        const int cur = find(addr);
        std::vector<uint8_t> out(count, 0xFF);
        for (uint32_t i = 0; cur >= 0 && i < count; ++i) {
            out[i] = get(blocks[static_cast<std::size_t>(cur)], addr + i);
        }
        return out;
    }

    std::vector<Block> blocks;
    uint64_t writeCursor = 0;
    uint64_t minAddr = UINT64_MAX;
    uint64_t maxAddr = 0;

  private:
    // Precondition: start <= addr <= start + size. An address one past the end appends, and any
    // other address overwrites in place.
    static void put(Block& b, uint64_t addr, uint8_t v) {
        if (addr - b.start >= b.data.size()) b.data.push_back(v);
        b.data[addr - b.start] = v;
    }
    // Returns the fill for any address outside the block's data, below its start included.
    static uint8_t get(const Block& b, uint64_t addr) {
        return addr >= b.start && addr - b.start < b.data.size() ? b.data[addr - b.start] : 0xFF;
    }
};

// The fixed seed makes every run the same. Addresses below 512 make writes collide, extend and
// cross blocks often.
TEST(MemoryImage, AgreesWithThePlainBlockWalkOnRandomOperations) {
    std::mt19937 random(20240611);
    for (int round = 0; round < 40; ++round) {
        MemoryImage image;
        ReferenceImage reference;
        // The reference has no read cursor, so it is tracked here. It starts at 0 and therefore
        // assumes the image's read cursor also starts at 0.
        uint64_t readCursor = 0;
        for (int op = 0; op < 300; ++op) {
            const uint64_t addr = random() % 512;
            // Operation mix: writes 2 in 6, and putByte, read, getByte and rewindWrite 1 in 6
            // each.
            switch (random() % 6) {
                case 0:
                case 1: {
                    // Write lengths are 1..40, never empty; read counts below are 0..39, so empty
                    // reads are covered.
                    std::vector<uint8_t> bytes(1 + random() % 40);
                    for (uint8_t& b : bytes) b = static_cast<uint8_t>(random());
                    writeAt(image, addr, bytes);
                    reference.write(bytes, addr);
                    break;
                }
                case 2: {
                    const auto b = static_cast<uint8_t>(random());
                    image.putByte(b);
                    reference.putByte(b);
                    break;
                }
                case 3: {
                    const uint32_t count = random() % 40;
                    ASSERT_EQ(readAt(image, addr, count), reference.read(count, addr)) << "read at " << addr;
                    break;
                }
                case 4: {
                    // Half of the getByte steps rewind first, so walks start both from the lowest
                    // address and from wherever the last walk stopped.
                    if (random() % 2 == 0) {
                        image.rewindRead();
                        readCursor = reference.minAddr;
                    }
                    uint8_t b = 0;
                    image.getByte(b);
                    ASSERT_EQ(b, reference.byteAt(readCursor++));
                    break;
                }
                default:
                    image.rewindWrite();
                    reference.writeCursor = reference.minAddr;
                    break;
            }
            // Cursor and address range are compared after every operation, so the first step that
            // differs is the one that fails.
            ASSERT_EQ(image.writeCursor(), reference.writeCursor);
            ASSERT_EQ(image.minAddr(), reference.minAddr);
            ASSERT_EQ(image.maxAddr(), reference.maxAddr);
        }
        // Blocks are compared index by index, so the image must create them in the same order as
        // the reference, not only with the same contents.
        ASSERT_EQ(image.blocks().size(), reference.blocks.size());
        for (std::size_t i = 0; i < reference.blocks.size(); ++i) {
            EXPECT_EQ(image.blocks()[i]->start, reference.blocks[i].start);
            EXPECT_EQ(image.blocks()[i]->data, reference.blocks[i].data);
        }
    }
}

}  // namespace
