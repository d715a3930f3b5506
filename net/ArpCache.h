#pragma once

#include <string>

// Removes the host's neighbour-cache (ARP) entry of the address on the first local interface that
// accepts the removal; the interfaces are tried in the order of the local address table. The text is
// normalised first (see normaliseArpAddress). True when nothing was removed (every attempt failed or
// there is no local address); false when an entry was removed or the address table cannot be read.
bool deleteArpEntry(std::string address);

// Every ".0" followed by a digit becomes ".", repeatedly, so that no octet after the first keeps a
// leading zero that the conversion would take for octal: "192.168.001.010" -> "192.168.1.10".
std::string normaliseArpAddress(std::string address);
