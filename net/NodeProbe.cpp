#include "net/NodeProbe.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <vector>

#include "net/Addresses.h"
#include "net/NodeDatagram.h"
#include "net/Platform.h"

namespace {

constexpr std::uint8_t probeByte = 0x01;
constexpr std::size_t receiveSize = 2048;

// The interface that holds the local address; a socket bound to that address would not receive the
// broadcasts a node without a configured route may answer with, so the probe binds to any address and
// ties itself to this interface instead.
std::string interfaceHolding(const std::string& localAddress) {
    const std::optional<std::uint32_t> local = parseIpv4(localAddress);
    return local ? interfaceHoldingAddress(*local) : std::string();
}

}  // namespace

bool pingNode(std::string sensorAddress, std::string localAddress, std::uint32_t timeoutMs) {
    Socket socket = openUdpSocket();
    if (!socket.valid()) return false;
    if (!enableBroadcast(socket.get())) return false;

    const std::string interface = interfaceHolding(localAddress);
    if (interface.empty())
        throw SocketBindError("Could not bind socket: no interface holds the address '" + localAddress + "'");
    if (!tieToInterface(socket.get(), interface))
        throw SocketBindError("Could not bind socket to " + interface + ": " + std::strerror(errno));
    if (!bindIpv4(socket.get(), UdpEndpoint{0, nodePort}))
        throw SocketBindError("Could not bind socket to port 5142: " + std::string(std::strerror(errno)));
    if (!sendDatagram(socket.get(), &probeByte, 1, UdpEndpoint{0xFFFFFFFFu, nodePort})) return false;

    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    std::vector<std::uint8_t> buffer(receiveSize);
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return false;
        UdpEndpoint sender;
        const std::int32_t received =
            receiveWithin(socket.get(), buffer.data(), buffer.size(), &sender, left);
        // The receive waits out the whole bound itself: nothing in time, or a failure, ends the probe.
        if (received < 0) return false;
        if (received >= 1 && sensorAddress == ipToString(sender.address)) return true;
    }
}
