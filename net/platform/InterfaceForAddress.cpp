/*
 * Walks the getifaddrs list for the first IPv4 entry whose raw s_addr equals the address and
 * returns its name; the unique_ptr frees the list on every return.
 */
#include "net/platform/InterfaceForAddress.h"

#include <ifaddrs.h>
#include <netinet/in.h>

#include <memory>

std::string interfaceForAddress(std::uint32_t address) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) return {};
    std::unique_ptr<ifaddrs, decltype(&::freeifaddrs)> owner(list, &::freeifaddrs);
    for (const ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        // Entries without an address, or with a family other than IPv4, are skipped.
        if (entry->ifa_addr == nullptr || entry->ifa_addr->sa_family != AF_INET) continue;
        const auto* ipv4 = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr);
        if (ipv4->sin_addr.s_addr == address) return entry->ifa_name;
    }
    return {};
}
