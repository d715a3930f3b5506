#pragma once

#include <cstdint>
#include <string>

// What the Linux adapter list keeps for one interface; a NetworkAdapter refers to one of these.
struct AdapterRecord {
    int interfaceIndex = 0;
    std::string interfaceName;
    std::string model;        // the device's model where the system knows it, else empty
    std::string description;  // interface name, with the model in brackets when known: unique per list
    std::uint32_t ipv4 = 0;   // first IPv4 address, first octet in the lowest byte; 0 when none
};
