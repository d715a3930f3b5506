#pragma once

#include <cstdint>
#include <string>

// The few questions the node side asks about its own interface, through route netlink. Addresses are
// four bytes in network order held in a uint32_t (as in in_addr).

// The interface's first IPv4 address, or 0 when it has none or does not exist.
std::uint32_t firstInterfaceAddress(const std::string& interfaceName);

// Adds (add = true) or removes an IPv4 address with the given prefix length. False (reason on stderr)
// on failure; adding an address the interface has already counts as success.
bool changeInterfaceAddress(const std::string& interfaceName, std::uint32_t address, int prefixLength,
                            bool add);
