/*
 * Keeps written bytes in non-overlapping MemoryBlocks, owned by blocks_ and indexed by start in
 * byStart_. findBlock resolves an address to the block that holds it or ends right before it. It
 * caches the last hit in recent_ and recentNext_, and the last miss as the gap gapFirst_ to
 * gapLast_. join, write and putByte each change the blocks, so each clears the gap cache. write
 * may spread one call over adjoining blocks, and both write and putByte leave writeCursor_ just
 * past their last byte.
 */
#include "firmware/MemoryImage.h"

#include <algorithm>

MemoryImage::MemoryImage() : MemoryImage(0xFF) {}

MemoryImage::MemoryImage(uint8_t fill) : fill_(fill) {}

uint64_t MemoryImage::startAfter(uint64_t addr) const {
    const auto it = byStart_.upper_bound(addr);
    return it == byStart_.end() ? UINT64_MAX : it->first;
}

void MemoryImage::remember(MemoryBlock* block) {
    recent_ = block;
    recentNext_ = startAfter(block->start);
}

void MemoryImage::forgetGap() {
    // An empty range (first above last), so the gap test in findBlock matches no address.
    gapFirst_ = 1;
    gapLast_ = 0;
}

MemoryBlock* MemoryImage::findBlock(uint64_t addr) {
    if (recent_ != nullptr && addr >= recent_->start) {
        const uint64_t offset = addr - recent_->start;
        // One past the end belongs to the block unless the next block starts right there.
        if (offset < recent_->size() || (offset == recent_->size() && addr != recentNext_)) {
            return recent_;
        }
    }
    if (gapFirst_ <= addr && addr <= gapLast_) {
        return nullptr;
    }
    // Blocks never overlap, so the only candidate is the last block starting at or below addr.
    const auto next = byStart_.upper_bound(addr);
    if (next != byStart_.begin()) {
        MemoryBlock* below = std::prev(next)->second;
        if (addr - below->start <= below->size()) {
            recent_ = below;
            recentNext_ = next == byStart_.end() ? UINT64_MAX : next->first;
            return below;
        }
        // The block's end address still extends it, so the gap starts one later. For example, a
        // block at 0x100 of 16 bytes keeps 0x110, and with the next block at 0x200 the gap is
        // 0x111 to 0x1FF.
        gapFirst_ = below->start + below->size() + 1;
    } else {
        gapFirst_ = 0;
    }
    gapLast_ = next == byStart_.end() ? UINT64_MAX : next->first - 1;
    return nullptr;
}

MemoryBlock* MemoryImage::join(std::unique_ptr<MemoryBlock> block) {
    MemoryBlock* joined = block.get();
    blocks_.push_back(std::move(block));
    byStart_.emplace(joined->start, joined);
    // The new block may lie inside the cached gap.
    forgetGap();
    remember(joined);
    return joined;
}

uint32_t MemoryImage::write(const uint8_t* bytes, uint32_t count, uint64_t addr) {
    if (count == 0) {
        return 0;
    }
    MemoryBlock* cur = findBlock(addr);
    std::unique_ptr<MemoryBlock> fresh;
    if (cur == nullptr) {
        // Not joined yet, so the loop's upper_bound on its start finds the first block above addr.
        fresh = std::make_unique<MemoryBlock>(addr, fill_);
        cur = fresh.get();
    }
    minAddr_ = std::min(minAddr_, cur->start);
    maxAddr_ = std::max(maxAddr_, addr + count - 1);
    forgetGap();

    uint64_t pos = addr;
    uint32_t done = 0;
    for (;;) {
        // The bytes up to the start of the following block go into cur; from there on the write
        // continues in that block, which cur then precedes.
        const auto next = byStart_.upper_bound(cur->start);
        uint64_t part = count - done;
        if (next != byStart_.end()) {
            // Example: with a block at 0x100 of 16 bytes and one at 0x120, 32 bytes at 0x110 put
            // 16 into the first block, extending it to 0x120, and 16 into the second.
            part = std::min(part, next->first - pos);
        }
        cur->writeBytes(pos, bytes + done, part);
        pos += part;
        done += static_cast<uint32_t>(part);
        if (done == count) {
            break;
        }
        // The fresh block joins before cur moves on, so byStart_ and the caches know it from then
        // on.
        if (fresh) {
            join(std::move(fresh));
        }
        cur = next->second;
    }
    if (fresh) {
        join(std::move(fresh));
    }
    remember(cur);
    writeCursor_ = pos;
    return count;
}

uint32_t MemoryImage::read(uint8_t* out, uint32_t count, uint64_t addr) {
    const MemoryBlock* blk = findBlock(addr);
    // Filling first leaves every byte outside the found block as the fill byte, including the
    // whole read when addr is one past that block's end.
    std::fill_n(out, count, fill_);
    if (blk != nullptr && addr >= blk->start && addr - blk->start < blk->size()) {
        const uint64_t offset = addr - blk->start;
        const uint64_t inside = std::min<uint64_t>(count, blk->size() - offset);
        std::copy_n(blk->data.begin() + static_cast<std::ptrdiff_t>(offset), inside, out);
    }
    return count;
}

uint32_t MemoryImage::putByte(uint8_t b) {
    MemoryBlock* blk = findBlock(writeCursor_);
    if (blk == nullptr) {
        blk = join(std::make_unique<MemoryBlock>(writeCursor_, fill_));
    }
    blk->writeByte(writeCursor_, b);
    forgetGap();
    ++writeCursor_;
    return 1;
}

bool MemoryImage::getByte(uint8_t& b) {
    const MemoryBlock* blk = findBlock(readCursor_);
    b = blk != nullptr ? blk->readByte(readCursor_) : fill_;
    ++readCursor_;
    return true;
}

uint64_t MemoryImage::size() const { return minAddr_ > maxAddr_ ? 0 : maxAddr_ - minAddr_ + 1; }
