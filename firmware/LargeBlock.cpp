#include "firmware/LargeBlock.h"

#include <new>

#include "net/Platform.h"

namespace {

constexpr std::uint64_t hugePage = 2u << 20;
// Below this the ordinary heap serves as well and wastes nothing on alignment.
constexpr std::uint64_t mappedFrom = 4 * hugePage;

}  // namespace

void LargeBlockDeleter::operator()(std::uint8_t* block) const {
    if (mapping != nullptr)
        unmapMemory(mapping, length);
    else
        delete[] block;
}

LargeBlock allocateLargeBlock(std::uint64_t size) {
    if (size < mappedFrom) return LargeBlock(new (std::nothrow) std::uint8_t[size > 0 ? size : 1]);
    if (size > SIZE_MAX - hugePage) return LargeBlock();
    // Huge pages need an aligned start, so map one huge page more and start the block on a boundary.
    const std::size_t length = static_cast<std::size_t>(size + hugePage);
    void* mapping = mapAnonymousMemory(length);
    if (mapping == nullptr) return LargeBlock();
    const auto start = reinterpret_cast<std::uintptr_t>(mapping);
    auto* block = reinterpret_cast<std::uint8_t*>((start + hugePage - 1) & ~(hugePage - 1));
    adviseHugePages(block, static_cast<std::size_t>(size));
    return LargeBlock(block, LargeBlockDeleter(mapping, length));
}
