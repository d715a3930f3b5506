#pragma once

#include <cstdint>

// Removes the neighbour (ARP) entry of an IPv4 address on one interface. 0 when removed, else the
// kernel's error number (ENOENT: no such entry).
int deleteNeighbourEntry(int interfaceIndex, std::uint32_t ipv4);
