/*
 * Scans the local adapter addresses for an exact IPv4 match and returns that interface's name; a
 * failed listing also gives "".
 */
#include "firmware/AdapterInterface.h"

#include <vector>

#include "net/platform/AdapterList.h"

std::string interfaceHoldingAddress(std::uint32_t address) {
    std::vector<LocalAddress> addresses;
    if (!readLocalAddresses(addresses)) return {};
    for (const LocalAddress& local : addresses)
        if (local.ipv4 == address) return interfaceName(local.interfaceIndex);
    return {};
}
