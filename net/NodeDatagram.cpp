#include "net/NodeDatagram.h"

#include <algorithm>

namespace {
constexpr std::size_t udpHeaderSize = 8;
constexpr std::size_t answerBytesRead = 11;  // type, address, MAC
}  // namespace

NodeDatagram buildNodeDatagram(std::uint8_t type, const std::uint8_t* ipBytes, const std::uint8_t* macBytes) {
    NodeDatagram datagram{};
    datagram[0] = type;
    if (type == nodeAssignType && ipBytes != nullptr) std::copy(ipBytes, ipBytes + 4, datagram.begin() + 1);
    if (macBytes != nullptr) std::copy(macBytes, macBytes + 6, datagram.begin() + 5);
    return datagram;
}

std::optional<MacAddress> nodeAnswerMac(const std::uint8_t* packet, std::size_t length) {
    if (packet == nullptr || length < 1) return std::nullopt;
    const std::size_t headerSize = static_cast<std::size_t>(packet[0] & 0x0F) * 4;
    if (headerSize < 20) return std::nullopt;
    const std::size_t payload = headerSize + udpHeaderSize;
    if (length < payload + answerBytesRead) return std::nullopt;
    const std::uint16_t sourcePort =
        static_cast<std::uint16_t>(packet[headerSize] << 8 | packet[headerSize + 1]);
    if (sourcePort != nodePort || packet[payload] != nodeAssignType) return std::nullopt;
    std::array<std::uint8_t, 6> mac{};
    std::copy(packet + payload + 5, packet + payload + 11, mac.begin());
    return MacAddress(mac);
}
