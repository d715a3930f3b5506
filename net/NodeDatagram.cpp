/*
 * Builds the 18-byte node datagram and recognises a node's answer inside a raw IPv4 packet. Every
 * field is read through a ByteReader over the given length.
 */
#include "net/NodeDatagram.h"

#include <algorithm>

#include "net/ByteReader.h"

namespace {
constexpr std::size_t udpHeaderSize = 8;
}  // namespace

NodeDatagram buildNodeDatagram(std::uint8_t type, const std::uint8_t* ipBytes, const std::uint8_t* macBytes) {
    NodeDatagram datagram{};
    datagram[0] = type;
    // The address goes to offsets 1–4 and the MAC to 5–10; offsets 11–17 stay zero from the
    // value-initialisation.
    if (type == nodeAssignType && ipBytes != nullptr) std::copy(ipBytes, ipBytes + 4, datagram.begin() + 1);
    if (macBytes != nullptr) std::copy(macBytes, macBytes + 6, datagram.begin() + 5);
    return datagram;
}

std::optional<MacAddress> nodeAnswerMac(const std::uint8_t* packet, std::size_t length) {
    ByteReader reader(packet, length);
    // The low nibble counts 32-bit words, so 5 gives 20 bytes, the smallest IPv4 header. A smaller
    // count rejects the packet.
    const std::size_t headerSize = static_cast<std::size_t>(reader.u8() & 0x0F) * 4;
    if (!reader.ok() || headerSize < 20) return std::nullopt;
    reader.seek(headerSize);
    const std::uint16_t sourcePort = reader.u16be();
    reader.seek(headerSize + udpHeaderSize);
    const std::uint8_t type = reader.u8();
    reader.skip(4);  // the address
    std::array<std::uint8_t, 6> mac{};
    reader.bytes(mac.data(), mac.size());
    // The checks wait until every field has been read, so one ok() covers any read that ran past
    // the packet.
    if (!reader.ok() || sourcePort != nodePort || type != nodeAssignType) return std::nullopt;
    return MacAddress(mac);
}
