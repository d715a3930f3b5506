#pragma once

#include <cstdint>
#include <vector>

// One contiguous run of written bytes of a MemoryImage. Addresses outside the run read as the fill byte.
struct MemoryBlock {
    MemoryBlock(uint64_t start, uint8_t fill);

    uint64_t size() const { return data.size(); }

    // addr lies in the block or one past its end; writing one past the end extends the block. An
    // address further on pads the block with the fill byte up to it; one below the block is ignored.
    void writeByte(uint64_t addr, uint8_t b);
    // Writes n bytes from addr on, extending the block as writeByte does.
    void writeBytes(uint64_t addr, const uint8_t* bytes, uint64_t n);
    uint8_t readByte(uint64_t addr) const;
    // True when other begins exactly where this block ends.
    bool precedes(const MemoryBlock& other) const;

    uint64_t start;
    uint8_t fill;
    std::vector<uint8_t> data;
};
