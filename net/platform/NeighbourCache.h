#pragma once

#include <cstdint>

// Removes the neighbour (ARP) entry of an IPv4 address on one interface. 0 when removed, else the
// kernel's error number (ENOENT: no such entry). Without CAP_NET_ADMIN the rights helper removes it where
// the interface holds the address; elsewhere its refusal's error number (EADDRNOTAVAIL, EACCES for the
// loopback) is the answer. Nothing of it is left for the window to show.
int deleteNeighbourEntry(int interfaceIndex, std::uint32_t ipv4);
