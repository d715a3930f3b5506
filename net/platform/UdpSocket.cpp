/*
 * Wraps one owned Socket with the datagram calls. Most members pass the handle to a free function
 * from Socket.h, so opening, binding, sending and timed receiving live in that layer. Only the
 * non-blocking flag and the local-port query call POSIX directly here.
 */
#include "net/platform/UdpSocket.h"

#include <fcntl.h>
#include <net/if.h>
#include <netinet/in.h>
#include <sys/socket.h>

std::uint32_t ipv4FromText(const std::string& text) { return parseIpv4(text).value_or(0xFFFFFFFFu); }

UdpSocket::UdpSocket() : socket(openUdpSocket()) {}

bool UdpSocket::setReuseAddress() { return enableReuseAddress(handle()); }

bool UdpSocket::setBroadcast() { return enableBroadcast(handle()); }

bool UdpSocket::setNonBlocking() {
    int flags = ::fcntl(handle(), F_GETFL, 0);
    return flags >= 0 && ::fcntl(handle(), F_SETFL, flags | O_NONBLOCK) == 0;
}

bool UdpSocket::bindToDevice(const std::string& interfaceName) {
    // Names of IFNAMSIZ characters or more are refused before any kernel call, because the name
    // must fit together with its terminating zero.
    return interfaceName.size() < IFNAMSIZ && tieToInterface(handle(), interfaceName);
}

bool UdpSocket::bind(const UdpEndpoint& local) { return bindIpv4(handle(), local); }

std::uint16_t UdpSocket::localPort() const {
    sockaddr_in address{};
    socklen_t length = sizeof address;
    if (::getsockname(handle(), reinterpret_cast<sockaddr*>(&address), &length) != 0) return 0;
    return ntohs(address.sin_port);
}

bool UdpSocket::sendTo(const std::uint8_t* data, std::size_t length, const UdpEndpoint& destination) {
    return sendDatagram(handle(), data, length, destination);
}

std::int32_t UdpSocket::receiveFrom(std::uint8_t* buffer, std::size_t capacity, UdpEndpoint& sender,
                                    std::chrono::milliseconds timeout) {
    return receiveWithin(handle(), buffer, capacity, &sender, timeout);
}
