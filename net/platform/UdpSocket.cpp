#include "net/platform/UdpSocket.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>

namespace {
sockaddr_in toSockaddr(const UdpEndpoint& endpoint) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(endpoint.port);
    address.sin_addr.s_addr = endpoint.address;
    return address;
}
}  // namespace

std::uint32_t ipv4FromText(const std::string& text) { return inet_addr(text.c_str()); }

std::string ipv4ToText(std::uint32_t address) {
    char buffer[INET_ADDRSTRLEN] = {};
    in_addr value{};
    value.s_addr = address;
    inet_ntop(AF_INET, &value, buffer, sizeof buffer);
    return buffer;
}

UdpSocket::UdpSocket() : socket(openUdpSocket()) {}

bool UdpSocket::setReuseAddress() {
    int on = 1;
    return ::setsockopt(handle(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on) == 0;
}

bool UdpSocket::setBroadcast() {
    int on = 1;
    return ::setsockopt(handle(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) == 0;
}

bool UdpSocket::setNonBlocking() {
    int flags = ::fcntl(handle(), F_GETFL, 0);
    return flags >= 0 && ::fcntl(handle(), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool UdpSocket::bindToDevice(const std::string& interfaceName) {
    return interfaceName.size() < IFNAMSIZ && tieToInterface(handle(), interfaceName);
}

bool UdpSocket::bind(const UdpEndpoint& local) {
    sockaddr_in address = toSockaddr(local);
    return ::bind(handle(), reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0;
}

std::uint16_t UdpSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool UdpSocket::sendTo(const std::uint8_t* data, std::size_t length, const UdpEndpoint& destination) {
    sockaddr_in address = toSockaddr(destination);
    ssize_t sent;
    do {
        sent = ::sendto(handle(), data, length, MSG_NOSIGNAL, reinterpret_cast<const sockaddr*>(&address),
                        sizeof address);
    } while (sent < 0 && errno == EINTR);
    return sent >= 0 && static_cast<std::size_t>(sent) == length;
}

std::int32_t UdpSocket::receiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& sender,
                                    std::chrono::milliseconds timeout) {
    if (!valid()) return -1;
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        pollfd entry{handle(), POLLIN, 0};
        const int ready = ::poll(&entry, 1, static_cast<int>(std::max<std::int64_t>(left.count(), 0)));
        if (ready < 0 && errno != EINTR) return -1;
        if (ready > 0) {
            sockaddr_in from{};
            socklen_t fromLength = sizeof from;
            const ssize_t received = ::recvfrom(handle(), buffer, capacity, MSG_DONTWAIT,
                                                reinterpret_cast<sockaddr*>(&from), &fromLength);
            if (received >= 0) {
                sender.address = from.sin_addr.s_addr;
                sender.port = ntohs(from.sin_port);
                return static_cast<std::int32_t>(received);
            }
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR) return -1;
        }
        if (std::chrono::steady_clock::now() >= deadline) return -1;
    }
}
