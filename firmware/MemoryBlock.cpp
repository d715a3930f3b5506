#include "firmware/MemoryBlock.h"

#include <algorithm>

MemoryBlock::MemoryBlock(uint64_t start, uint8_t fill) : start(start), fill(fill) {}

void MemoryBlock::writeByte(uint64_t addr, uint8_t b) { writeBytes(addr, &b, 1); }

void MemoryBlock::writeBytes(uint64_t addr, const uint8_t* bytes, uint64_t n) {
    // An address below the block is a caller's error and is ignored. One beyond the end never
    // reaches memory the block does not own: the addresses in between take the fill byte, and the
    // bytes still land at their own addresses.
    if (n == 0 || addr < start) {
        return;
    }
    const uint64_t offset = addr - start;
    if (offset > data.size()) {
        data.resize(offset, fill);
    }
    const uint64_t inside = std::min<uint64_t>(n, data.size() - offset);
    std::copy_n(bytes, inside, data.begin() + static_cast<std::ptrdiff_t>(offset));
    // std::vector grows geometrically, so appending byte after byte stays linear.
    data.insert(data.end(), bytes + inside, bytes + n);
}

uint8_t MemoryBlock::readByte(uint64_t addr) const {
    if (addr < start || addr - start >= data.size()) {
        return fill;
    }
    return data[addr - start];
}

bool MemoryBlock::precedes(const MemoryBlock& other) const {
    return other.size() != 0 && other.start != start && start + size() == other.start;
}
