#include "firmware/BootpPacket.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

std::string bootRequestMac(const std::uint8_t* datagram, std::size_t length) {
    if (length < 1 || datagram[0] != bootp::bootRequest) return {};
    // Bytes the datagram did not carry read as zero.
    std::uint8_t mac[6] = {};
    for (std::size_t i = 0; i < 6 && bootp::chaddrOffset + i < length; ++i)
        mac[i] = datagram[bootp::chaddrOffset + i];
    char text[18];
    std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3], mac[4],
                  mac[5]);
    return text;
}

std::array<std::uint8_t, bootp::messageSize> buildBootReply(const std::uint8_t* request, std::size_t length,
                                                            std::uint32_t yourAddress,
                                                            std::uint32_t serverAddress) {
    std::array<std::uint8_t, bootp::messageSize> reply{};
    std::memcpy(reply.data(), request, std::min(length, reply.size()));
    reply[0] = bootp::bootReply;
    std::memset(reply.data() + bootp::ciaddrOffset, 0, 4);
    std::memcpy(reply.data() + bootp::yiaddrOffset, &yourAddress, 4);
    std::memcpy(reply.data() + bootp::siaddrOffset, &serverAddress, 4);
    std::memcpy(reply.data() + bootp::fileOffset, bootp::bootFileName, sizeof bootp::bootFileName);
    return reply;
}
