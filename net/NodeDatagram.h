#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <optional>

#include "net/MacAddress.h"

// The node protocol on UDP port 5142: an 18-byte datagram (type, four address bytes, six MAC bytes,
// seven zero bytes). The host broadcasts type 1 to search and type 2 to give a node its address; every
// node answers a search with type 2 and its MAC.
constexpr std::uint16_t nodePort = 5142;
constexpr std::size_t nodeDatagramSize = 18;
constexpr std::uint8_t nodeSearchType = 1;
constexpr std::uint8_t nodeAssignType = 2;  // also the type of a node's answer

using NodeDatagram = std::array<std::uint8_t, nodeDatagramSize>;

// The address bytes go in for type 2 only; the MAC whenever given.
NodeDatagram buildNodeDatagram(std::uint8_t type, const std::uint8_t* ipBytes, const std::uint8_t* macBytes);

// Checks one IPv4 packet as a raw socket delivers it (header first) for a node answer: UDP source port
// 5142 and payload type 2, with the type, address and MAC all present. The UDP header is found through
// the header length field; nothing beyond `length` is read. The node's MAC, or nothing.
std::optional<MacAddress> nodeAnswerMac(const std::uint8_t* packet, std::size_t length);
