#include "net/NodeProbe.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <vector>

#include "net/NodeDatagram.h"
#include "net/platform/AdapterList.h"
#include "net/platform/Socket.h"

namespace {

constexpr std::uint8_t probeByte = 0x01;
constexpr std::size_t receiveSize = 2048;

// The interface that holds the local address; a socket bound to that address would not receive the
// broadcasts a node without a configured route may answer with, so the probe binds to any address and
// ties itself to this interface instead.
std::string interfaceHolding(const std::string& localAddress) {
    in_addr local{};
    if (inet_pton(AF_INET, localAddress.c_str(), &local) != 1) return {};
    std::vector<LocalAddress> addresses;
    if (!readLocalAddresses(addresses)) return {};
    for (const LocalAddress& address : addresses)
        if (address.ipv4 == local.s_addr) return interfaceName(address.interfaceIndex);
    return {};
}

}  // namespace

bool pingNode(std::string sensorAddress, std::string localAddress, std::uint32_t timeoutMs) {
    Socket socket = openUdpSocket();
    if (!socket.valid()) return false;
    const int on = 1;
    if (::setsockopt(socket.get(), SOL_SOCKET, SO_BROADCAST, &on, sizeof on) != 0) return false;

    const std::string interface = interfaceHolding(localAddress);
    if (interface.empty())
        throw SocketBindError("Could not bind socket: no interface holds the address '" + localAddress + "'");
    if (!tieToInterface(socket.get(), interface))
        throw SocketBindError("Could not bind socket to " + interface + ": " + std::strerror(errno));
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(nodePort);
    local.sin_addr.s_addr = htonl(INADDR_ANY);
    if (::bind(socket.get(), reinterpret_cast<sockaddr*>(&local), sizeof local) != 0)
        throw SocketBindError("Could not bind socket to port 5142: " + std::string(std::strerror(errno)));
    // The kernel takes 0 as "no time-out"; a 0 probe never receives anyway.
    if (!setReceiveTimeout(socket.get(), std::chrono::milliseconds(timeoutMs > 0 ? timeoutMs : 1)))
        return false;

    sockaddr_in target{};
    target.sin_family = AF_INET;
    target.sin_port = htons(nodePort);
    target.sin_addr.s_addr = htonl(INADDR_BROADCAST);
    if (::sendto(socket.get(), &probeByte, 1, 0, reinterpret_cast<sockaddr*>(&target), sizeof target) != 1)
        return false;

    const auto start = std::chrono::steady_clock::now();
    std::vector<std::uint8_t> buffer(receiveSize);
    while (std::chrono::steady_clock::now() - start < std::chrono::milliseconds(timeoutMs)) {
        sockaddr_in sender{};
        socklen_t senderSize = sizeof sender;
        const ssize_t received = ::recvfrom(socket.get(), buffer.data(), buffer.size(), 0,
                                            reinterpret_cast<sockaddr*>(&sender), &senderSize);
        if (received < 0) {
            if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) continue;
            return false;
        }
        char senderText[INET_ADDRSTRLEN] = {};
        inet_ntop(AF_INET, &sender.sin_addr, senderText, sizeof senderText);
        if (received >= 1 && sensorAddress == senderText) return true;
    }
    return false;
}
