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
// A request in DHCP form whose options run past the reply's end would come back with its last option
// cut; keep the options that fit whole, leave room for the end option and zero the rest.
void trimVendorOptions(std::array<std::uint8_t, bootp::messageSize>& reply) {
    std::uint8_t* vend = reply.data() + bootp::vendOffset;
    const std::size_t size = reply.size() - bootp::vendOffset;
    if (std::memcmp(vend, bootp::magicCookie, sizeof bootp::magicCookie) != 0) return;
    std::size_t kept = sizeof bootp::magicCookie;
    while (kept < size) {
        const std::uint8_t code = vend[kept];
        if (code == bootp::endOption) return;  // the request's own options ended in time
        const std::size_t optionLength = code == bootp::padOption ? 1
                                         : kept + 1 < size        ? 2u + vend[kept + 1]
                                                                  : size;
        if (kept + optionLength > size - 1) break;  // would leave no room for the end option
        kept += optionLength;
    }
    vend[kept] = bootp::endOption;
    std::memset(vend + kept + 1, 0, size - kept - 1);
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
    if (length > reply.size()) trimVendorOptions(reply);
    return reply;
}
