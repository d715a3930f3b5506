#include "net/ArpCache.h"

#include <cstdint>
#include <optional>
#include <vector>

#include "net/Platform.h"

std::string normaliseArpAddress(std::string address) {
    for (std::size_t at = address.find(".0"); at != std::string::npos; at = address.find(".0", at)) {
        if (at + 2 < address.size() && address[at + 2] >= '0' && address[at + 2] <= '9')
            address.erase(at + 1, 1);  // look again at the same place: "0010" needs two passes
        else
            at += 2;
    }
    return address;
}

bool deleteArpEntry(std::string address) {
    address = normaliseArpAddress(address);
    std::vector<LocalAddress> rows;
    if (!readLocalAddresses(rows)) return false;
    const std::optional<std::uint32_t> ip = parseIpv4(address);
    if (!ip) return true;  // a malformed text names no entry to remove
    for (const LocalAddress& row : rows)
        if (deleteNeighbourEntry(row.interfaceIndex, *ip) == 0) return false;
    return true;
}
