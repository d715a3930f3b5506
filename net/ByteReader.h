#pragma once

#include <cstddef>
#include <cstdint>
#include <cstring>
#include <span>
#include <string>
#include <vector>

// Reads fields from bytes that came from outside (datagrams, replies, files) within one bound given
// at construction. A read or seek that would pass the end reads nothing: it returns zero (or leaves the
// caller's output untouched), and the reader stays failed, so that a parser may read all its fields and
// check `ok()` once at the end.
class ByteReader {
  public:
    ByteReader() = default;
    ByteReader(const std::uint8_t* data, std::size_t size) : data(data), size(data != nullptr ? size : 0) {}
    explicit ByteReader(std::span<const std::uint8_t> bytes) : ByteReader(bytes.data(), bytes.size()) {}
    explicit ByteReader(const std::vector<std::uint8_t>& bytes) : ByteReader(bytes.data(), bytes.size()) {}

    bool ok() const { return !failed; }
    std::size_t position() const { return at; }
    std::size_t remaining() const { return failed ? 0 : size - at; }
    std::size_t length() const { return size; }

    // Moves to `offset` from the start; an offset past the end fails the reader.
    void seek(std::size_t offset) {
        if (failed || offset > size) return fail();
        at = offset;
    }
    void skip(std::size_t count) {
        if (!take(count)) fail();
    }

    std::uint8_t u8() { return static_cast<std::uint8_t>(bigEndian(1)); }
    std::uint16_t u16be() { return static_cast<std::uint16_t>(bigEndian(2)); }
    std::uint32_t u32be() { return static_cast<std::uint32_t>(bigEndian(4)); }
    std::uint16_t u16le() { return static_cast<std::uint16_t>(littleEndian(2)); }
    std::uint32_t u32le() { return static_cast<std::uint32_t>(littleEndian(4)); }
    std::uint64_t u64le() { return littleEndian(8); }

    // `count` (at most 8) bytes, most or least significant first.
    std::uint64_t bigEndian(std::size_t count) {
        const std::uint8_t* bytes = take(count);
        std::uint64_t value = 0;
        for (std::size_t i = 0; bytes != nullptr && i < count; ++i) value = value << 8 | bytes[i];
        return value;
    }
    std::uint64_t littleEndian(std::size_t count) {
        const std::uint8_t* bytes = take(count);
        std::uint64_t value = 0;
        for (std::size_t i = count; bytes != nullptr && i-- > 0;) value = value << 8 | bytes[i];
        return value;
    }

    // Copies `count` bytes to `output`; on failure `output` is left as it was.
    bool bytes(void* output, std::size_t count) {
        const std::uint8_t* source = take(count);
        if (source != nullptr && count > 0) std::memcpy(output, source, count);
        return source != nullptr;
    }

    // The next `count` bytes without copying; empty on failure.
    std::span<const std::uint8_t> span(std::size_t count) {
        const std::uint8_t* source = take(count);
        return source != nullptr ? std::span<const std::uint8_t>(source, count)
                                 : std::span<const std::uint8_t>();
    }

    // Everything from here to the end (empty when failed).
    std::span<const std::uint8_t> rest() { return span(remaining()); }

    // A text up to its zero byte, which is consumed, or up to the end of the bytes; never fails the
    // reader (a text that starts at the end is empty).
    std::string text() {
        if (failed || at == size) return {};
        const std::uint8_t* begin = data + at;
        const std::uint8_t* end = data + size;
        const std::uint8_t* zero = static_cast<const std::uint8_t*>(std::memchr(begin, 0, size - at));
        const std::uint8_t* stop = zero != nullptr ? zero : end;
        at = zero != nullptr ? static_cast<std::size_t>(zero - data) + 1 : size;
        return std::string(reinterpret_cast<const char*>(begin), static_cast<std::size_t>(stop - begin));
    }

    // A reader of its own over `count` bytes from `offset` (from the start, whatever this reader's
    // position or state); failed from the start when they do not lie wholly inside.
    ByteReader window(std::size_t offset, std::size_t count) const {
        if (offset > size || count > size - offset) {
            ByteReader empty;
            empty.failed = true;
            return empty;
        }
        return ByteReader(data + offset, count);
    }

    // A reader of its own over those of `count` bytes from `offset` that lie inside (from the start,
    // whatever this reader's position or state); empty, never failed, when none do.
    ByteReader clipped(std::size_t offset, std::size_t count) const {
        const std::size_t start = offset < size ? offset : size;
        return ByteReader(data + start, count < size - start ? count : size - start);
    }

  private:
    const std::uint8_t* take(std::size_t count) {
        if (failed || count > size - at) {
            fail();
            return nullptr;
        }
        const std::uint8_t* start = data + at;
        at += count;
        return start;
    }
    void fail() { failed = true; }

    const std::uint8_t* data = nullptr;
    std::size_t size = 0;
    std::size_t at = 0;
    bool failed = false;
};
