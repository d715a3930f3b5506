#pragma once

#include <cstdint>
#include <string>

// Name of the local interface that carries the IPv4 address (four octets in network order), or ""
// when no interface has it.
std::string interfaceForAddress(std::uint32_t address);
