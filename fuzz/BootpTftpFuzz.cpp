// Outside input of the firmware transfer: any datagram as a BOOTP request and as each TFTP packet.
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "firmware/BootpPacket.h"
#include "firmware/TftpPacket.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    // The buffers the receivers use bound what a datagram can be.
    const std::size_t bootpLength = size < bootp::receiveBufferSize ? size : bootp::receiveBufferSize;
    const std::string mac = bootRequestMac(data, bootpLength);
    if (!mac.empty() && mac.size() != 17) __builtin_trap();
    const auto reply = buildBootReply(data, bootpLength, 0x0100000a, 0x0200000a);
    if (reply[0] != bootp::bootReply ||
        std::memcmp(reply.data() + bootp::fileOffset, "TestFile1.a51", 14) != 0)
        __builtin_trap();

    const std::size_t tftpLength = size < tftp::packetSize ? size : tftp::packetSize;
    const TftpRequest request = parseRequest(data, tftpLength);
    if (request.fileName.size() + request.mode.size() > tftpLength) __builtin_trap();
    parseAck(data, tftpLength);
    const TftpError error = parseError(data, tftpLength);
    readOpcode(data, tftpLength);

    // What the server sends back stays within its fixed sizes.
    std::uint8_t errorPacket[tftp::errorPacketSize] = {};
    if (encodeError(error, errorPacket) != tftp::errorPacketSize ||
        errorPacket[tftp::errorPacketSize - 1] != 0)
        __builtin_trap();
    std::uint8_t requestPacket[tftp::packetSize] = {};
    encodeRequest(request, requestPacket, sizeof requestPacket);
    return 0;
}
