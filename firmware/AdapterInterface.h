#pragma once

#include <cstdint>
#include <string>

// Name of the interface that holds the IPv4 address (first octet in the lowest byte), or "" when none
// does. The BOOTP responder and the TFTP server tie their sockets to it.
std::string interfaceHoldingAddress(std::uint32_t address);
