#pragma once

#include <cstdint>
#include <map>
#include <memory>
#include <vector>

#include "firmware/MemoryBlock.h"

// A sparse byte image over a 64-bit address space. Written bytes lie in separate blocks that never
// overlap (adjoining blocks stay separate); every address no block holds reads as the fill byte.
// Besides block writes and reads it keeps a write and a read cursor for byte-at-a-time access.
class MemoryImage {
  public:
    MemoryImage();
    explicit MemoryImage(uint8_t fill);
    // The lookup aids point into the blocks; an image stays where it was made.
    MemoryImage(const MemoryImage&) = delete;
    MemoryImage& operator=(const MemoryImage&) = delete;

    // The block that holds addr: the one containing it, otherwise the one that ends right before it
    // (so that writing there extends that block); nullptr when there is none.
    MemoryBlock* findBlock(uint64_t addr);

    // Writes count bytes from addr on; the write extends the block it starts in and goes on in a
    // following block once it reaches that block's start. Returns count (0 writes nothing).
    uint32_t write(const uint8_t* bytes, uint32_t count, uint64_t addr);
    // Reads count bytes from addr on out of the block found for addr only: addresses beyond that block
    // read as the fill byte even where another block holds them. Returns count.
    uint32_t read(uint8_t* out, uint32_t count, uint64_t addr);

    // Writes one byte at the write cursor and advances it; the lowest and highest address stay as they are.
    uint32_t putByte(uint8_t b);
    // Reads the byte at the read cursor (the fill byte in a gap) and advances it.
    bool getByte(uint8_t& b);
    void rewindRead() { readCursor_ = minAddr_; }
    void rewindWrite() { writeCursor_ = minAddr_; }

    // Number of addresses from the lowest to the highest written one; 0 for an image nothing was
    // written into.
    uint64_t size() const;

    uint64_t minAddr() const { return minAddr_; }
    uint64_t maxAddr() const { return maxAddr_; }
    uint64_t writeCursor() const { return writeCursor_; }
    uint64_t readCursor() const { return readCursor_; }
    uint8_t fill() const { return fill_; }
    // The blocks in the order in which they joined the image.
    const std::vector<std::unique_ptr<MemoryBlock>>& blocks() const { return blocks_; }

  private:
    MemoryBlock* join(std::unique_ptr<MemoryBlock> block);
    uint64_t startAfter(uint64_t addr) const;
    void remember(MemoryBlock* block);
    void forgetGap();

    std::vector<std::unique_ptr<MemoryBlock>> blocks_;
    uint64_t writeCursor_ = 0;
    uint64_t readCursor_ = 0;
    uint8_t fill_;
    uint64_t minAddr_ = UINT64_MAX;
    uint64_t maxAddr_ = 0;

    // Lookup aids, so that byte-at-a-time access costs O(1) in the usual sequential case:
    // the blocks by start address, the block found last with the start of the block after it,
    // and the last run of addresses found to belong to no block.
    std::map<uint64_t, MemoryBlock*> byStart_;
    MemoryBlock* recent_ = nullptr;
    uint64_t recentNext_ = UINT64_MAX;
    uint64_t gapFirst_ = 1;
    uint64_t gapLast_ = 0;
};
