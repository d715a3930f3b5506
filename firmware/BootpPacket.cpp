#include "firmware/BootpPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

#include "net/ByteReader.h"

std::string bootRequestMac(const std::uint8_t* datagram, std::size_t length) {
    ByteReader reader(datagram, length);
    if (reader.u8() != bootp::bootRequest) return {};
    // Bytes the datagram did not carry read as zero.
    reader.seek(bootp::chaddrOffset);
    std::uint8_t mac[6] = {};
    for (std::uint8_t& byte : mac) byte = reader.u8();
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

namespace {
// A vendor area in option form comes back with the request's whole options only: an option that runs
// past what arrived or past the reply's end (leaving room for the end option) ends the list, and the
// overload option goes, since it would have readers take the file field for more options.
void rebuildVendorOptions(const std::uint8_t* request, std::size_t length,
                          std::array<std::uint8_t, bootp::messageSize>& reply) {
    const std::size_t received = std::min(length, reply.size());
    if (received < bootp::vendOffset + sizeof bootp::magicCookie) return;
    ByteReader reader(request + bootp::vendOffset, received - bootp::vendOffset);
    std::uint8_t cookie[sizeof bootp::magicCookie] = {};
    reader.bytes(cookie, sizeof cookie);
    if (std::memcmp(cookie, bootp::magicCookie, sizeof cookie) != 0) return;

    std::uint8_t* vend = reply.data() + bootp::vendOffset;
    const std::size_t room = reply.size() - bootp::vendOffset - 1;  // the end option's byte is kept free
    std::memset(vend, 0, reply.size() - bootp::vendOffset);
    std::memcpy(vend, bootp::magicCookie, sizeof bootp::magicCookie);
    std::size_t kept = sizeof bootp::magicCookie;
    while (reader.remaining() > 0) {
        const std::uint8_t code = reader.u8();
        if (code == bootp::endOption) break;
        if (code == bootp::padOption) {
            if (kept + 1 > room) break;
            vend[kept++] = code;
            continue;
        }
        const std::uint8_t dataLength = reader.u8();
        const std::span<const std::uint8_t> data = reader.span(dataLength);
        if (!reader.ok()) break;  // runs past what arrived
        if (code == bootp::overloadOption) continue;
        if (kept + 2 + data.size() > room) break;
        vend[kept++] = code;
        vend[kept++] = dataLength;
        std::memcpy(vend + kept, data.data(), data.size());
        kept += data.size();
    }
    vend[kept] = bootp::endOption;
}
}  // namespace

std::array<std::uint8_t, bootp::messageSize> buildBootReply(const std::uint8_t* request, std::size_t length,
                                                            std::uint32_t yourAddress,
                                                            std::uint32_t serverAddress) {
    std::array<std::uint8_t, bootp::messageSize> reply{};
    ByteReader reader(request, length);
    reader.bytes(reply.data(), std::min(reader.length(), reply.size()));
    reply[0] = bootp::bootReply;
    std::memset(reply.data() + bootp::ciaddrOffset, 0, 4);
    std::memcpy(reply.data() + bootp::yiaddrOffset, &yourAddress, 4);
    std::memcpy(reply.data() + bootp::siaddrOffset, &serverAddress, 4);
    std::memset(reply.data() + bootp::fileOffset, 0, bootp::fileSize);
    std::memcpy(reply.data() + bootp::fileOffset, bootp::bootFileName, sizeof bootp::bootFileName);
    rebuildVendorOptions(request, length, reply);
    return reply;
}
