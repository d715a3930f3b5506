#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>

// Owned byte blocks for package files and images, which run to tens of megabytes. Large blocks are
// mapped on their own and asked to be backed by huge pages, which spares most of the page faults that
// filling them would otherwise take; small ones come from the ordinary heap.
class LargeBlockDeleter {
  public:
    LargeBlockDeleter() = default;
    LargeBlockDeleter(void* mapping, std::size_t length) : mapping(mapping), length(length) {}
    void operator()(std::uint8_t* block) const;

  private:
    void* mapping = nullptr;  // none: the block came from new[]
    std::size_t length = 0;
};

using LargeBlock = std::unique_ptr<std::uint8_t[], LargeBlockDeleter>;

// A block of `size` bytes, left uninitialised; empty when the memory cannot be had.
LargeBlock allocateLargeBlock(std::uint64_t size);
