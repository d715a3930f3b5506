#pragma once

#include <cstdint>
#include <string>

#include "net/Platform.h"

// One local network adapter of the adapter list.
struct NetworkAdapter {
    std::uint32_t ipv4 = 0;               // first octet in the lowest byte
    const AdapterRecord* info = nullptr;  // valid while the adapter list that holds it lives
    std::string description;
};
