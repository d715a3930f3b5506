// The node-answer check over whatever a raw socket may deliver: it must never read past the bytes
// received, and a MAC it finds must be spelled by its text.
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

#include "net/NodeDatagram.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // An exact-size heap copy: one byte too far is a heap overflow the sanitizer reports.
    std::vector<std::uint8_t> packet(data, data + size);
    const auto mac = nodeAnswerMac(packet.empty() ? nullptr : packet.data(), packet.size());
    if (mac) {
        char text[18];
        std::snprintf(text, sizeof text, "%02X:%02X:%02X:%02X:%02X:%02X", mac->bytes[0], mac->bytes[1],
                      mac->bytes[2], mac->bytes[3], mac->bytes[4], mac->bytes[5]);
        if (mac->text != text) std::abort();
        const std::size_t payload = static_cast<std::size_t>(packet[0] & 0x0F) * 4 + 8;
        if (payload + 11 > size || std::memcmp(mac->bytes.data(), packet.data() + payload + 5, 6) != 0)
            std::abort();
    }
    return 0;
}
