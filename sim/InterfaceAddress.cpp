/*
 * Reads and changes the IPv4 addresses of one network interface, with every address kept in
 * network byte order so it copies straight into and out of sin_addr and netlink attributes.
 * firstInterfaceAddress walks the getifaddrs list. changeInterfaceAddress builds one route-netlink
 * RTM_NEWADDR or RTM_DELADDR request, sends it on a fresh NETLINK_ROUTE socket and reads one
 * answer, waiting at most a second for the kernel's acknowledgement.
 */
#include "sim/InterfaceAddress.h"

#include <arpa/inet.h>
#include <ifaddrs.h>
#include <linux/netlink.h>
#include <linux/rtnetlink.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/time.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "sim/UniqueFd.h"

std::uint32_t firstInterfaceAddress(const std::string& interfaceName) {
    ifaddrs* list = nullptr;
    if (::getifaddrs(&list) != 0) {
        return 0;
    }
    std::uint32_t found = 0;
    for (ifaddrs* entry = list; entry != nullptr; entry = entry->ifa_next) {
        if (entry->ifa_addr != nullptr && entry->ifa_addr->sa_family == AF_INET &&
            interfaceName == entry->ifa_name) {
            // The break keeps the first match when the interface holds several IPv4 addresses;
            // s_addr is returned unchanged, still in network order.
            found = reinterpret_cast<const sockaddr_in*>(entry->ifa_addr)->sin_addr.s_addr;
            break;
        }
    }
    ::freeifaddrs(list);
    return found;
}

bool changeInterfaceAddress(const std::string& interfaceName, std::uint32_t address, int prefixLength,
                            bool add) {
    const unsigned index = ::if_nametoindex(interfaceName.c_str());
    if (index == 0) {
        std::fprintf(stderr, "sensorsim: no interface '%s'\n", interfaceName.c_str());
        return false;
    }
    // Header, ifaddrmsg and room for two four-byte attributes sit in one contiguous buffer,
    // value-initialised so padding goes out as zero.
    struct {
        nlmsghdr header;
        ifaddrmsg body;
        char attributes[2 * RTA_SPACE(4)];
    } request{};
    request.header.nlmsg_len = NLMSG_LENGTH(sizeof(ifaddrmsg));
    request.header.nlmsg_type = add ? RTM_NEWADDR : RTM_DELADDR;
    // NLM_F_ACK makes the kernel answer with NLMSG_ERROR even on success (error 0), which the loop
    // below waits for.
    request.header.nlmsg_flags = NLM_F_REQUEST | NLM_F_ACK | (add ? NLM_F_CREATE | NLM_F_REPLACE : 0);
    request.header.nlmsg_seq = 1;
    request.body.ifa_family = AF_INET;
    request.body.ifa_prefixlen = static_cast<unsigned char>(prefixLength);
    request.body.ifa_index = index;
    for (unsigned short type :
         {static_cast<unsigned short>(IFA_LOCAL), static_cast<unsigned short>(IFA_ADDRESS)}) {
        // Each attribute goes at the aligned end of the message so far, and nlmsg_len then grows
        // by RTA_SPACE(4), so IFA_ADDRESS lands right after IFA_LOCAL.
        auto* attribute = reinterpret_cast<rtattr*>(reinterpret_cast<char*>(&request) +
                                                    NLMSG_ALIGN(request.header.nlmsg_len));
        attribute->rta_type = type;
        attribute->rta_len = RTA_LENGTH(4);
        std::memcpy(RTA_DATA(attribute), &address, 4);
        request.header.nlmsg_len = NLMSG_ALIGN(request.header.nlmsg_len) + RTA_SPACE(4);
    }

    UniqueFd socket(::socket(AF_NETLINK, SOCK_RAW | SOCK_CLOEXEC, NETLINK_ROUTE));
    // Bounds the single recv below: on timeout recv returns -1, size becomes 0, the loop never
    // runs and "no answer" is reported.
    timeval timeout{1, 0};
    if (!socket.valid() ||
        ::setsockopt(socket.get(), SOL_SOCKET, SO_RCVTIMEO, &timeout, sizeof timeout) != 0 ||
        ::send(socket.get(), &request, request.header.nlmsg_len, 0) < 0) {
        std::fprintf(stderr, "sensorsim: netlink: %s\n", std::strerror(errno));
        return false;
    }
    char answer[4096];
    const ssize_t received = ::recv(socket.get(), answer, sizeof answer, 0);
    std::size_t offset = 0;
    const std::size_t size = received > 0 ? static_cast<std::size_t>(received) : 0;
    while (size - offset >= sizeof(nlmsghdr)) {
        const auto* message = reinterpret_cast<const nlmsghdr*>(answer + offset);
        // A length below a header or beyond the bytes left means a cut message; parsing stops
        // rather than reading past the buffer.
        if (message->nlmsg_len < sizeof(nlmsghdr) || message->nlmsg_len > size - offset) {
            break;
        }
        if (message->nlmsg_type == NLMSG_ERROR && message->nlmsg_len >= NLMSG_LENGTH(sizeof(nlmsgerr))) {
            // nlmsgerr holds a negated errno, so 0 is the plain acknowledgement.
            const int error = -static_cast<const nlmsgerr*>(NLMSG_DATA(message))->error;
            if (error == 0 || (add && error == EEXIST)) {
                return true;
            }
            char text[INET_ADDRSTRLEN] = {};
            ::inet_ntop(AF_INET, &address, text, sizeof text);
            std::fprintf(stderr, "sensorsim: %s address %s on %s: %s\n", add ? "add" : "remove", text,
                         interfaceName.c_str(), std::strerror(error));
            return false;
        }
        // Messages are padded to NLMSG_ALIGN; a non-error message is skipped, and parsing stops
        // when the padding runs past what was received.
        offset += NLMSG_ALIGN(message->nlmsg_len);
        if (offset > size) {
            break;
        }
    }
    std::fprintf(stderr, "sensorsim: netlink: no answer\n");
    return false;
}
