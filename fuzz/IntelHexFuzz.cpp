// Arbitrary text through the Intel HEX reader: its documented exceptions are fine; crashes, hangs and
// reads past the buffer are not.
#include <cstddef>
#include <cstdint>
#include <exception>
#include <vector>

#include "firmware/IntelHex.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, std::size_t size) {
    // An exact-size copy, so that the sanitizer catches any read past the end of the text.
    const std::vector<char> text(data, data + size);
    MemoryImage image;
    IntelHex hex("", &image, 0);
    try {
        hex.readBuffer(text.data(), static_cast<uint32_t>(text.size()));
    } catch (const std::exception&) {
    }
    // Whatever was read must be walkable as the writer would walk it.
    image.rewindRead();
    const uint64_t walk = image.size() < 4096 ? image.size() : 4096;
    for (uint64_t i = 0; i < walk; ++i) {
        uint8_t b = 0;
        image.getByte(b);
    }
    return 0;
}
