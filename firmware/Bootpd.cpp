#include "firmware/Bootpd.h"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <cstdio>
#include <vector>

#include "firmware/BootpPacket.h"
#include "net/platform/AdapterList.h"
#include "net/platform/UdpSocket.h"

namespace {
// Name of the interface that holds the address, or "" when none does.
std::string interfaceForAddress(std::uint32_t address) {
    std::vector<LocalAddress> addresses;
    if (!readLocalAddresses(addresses)) return {};
    for (const LocalAddress& local : addresses)
        if (local.ipv4 == address) return interfaceName(local.interfaceIndex);
    return {};
}
}  // namespace

Bootpd::Result Bootpd::run(std::chrono::milliseconds timeout) {
    if (m_broadcastIp.empty() || m_interfaceIp.empty() || m_targetIp.empty() || m_targetMac.empty())
        return Result::failed;

    const std::uint32_t interfaceAddress = ipv4FromText(m_interfaceIp);
    const std::uint32_t targetAddress = ipv4FromText(m_targetIp);
    std::transform(m_targetMac.begin(), m_targetMac.end(), m_targetMac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // A socket bound to a unicast address receives no limited broadcast here: bind port 67 on any
    // address and tie the socket to the adapter that owns the host's address instead.
    const std::string interfaceName = interfaceForAddress(interfaceAddress);
    if (interfaceName.empty()) return Result::failed;

    UdpSocket socket;
    if (!socket.valid()) return Result::failed;
    socket.setReuseAddress();
    if (!socket.bindToDevice(interfaceName) || !socket.bind(UdpEndpoint{0, serverPort}) ||
        !socket.setBroadcast())
        return Result::failed;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return Result::timedOut;
        std::uint8_t buffer[bootp::receiveBufferSize] = {};
        UdpEndpoint sender;
        const std::int32_t length = socket.receiveFrom(buffer, sizeof buffer, sender, left);
        if (length < 0) continue;
        const auto size = static_cast<std::size_t>(length);
        if (bootRequestMac(buffer, size) != m_targetMac) continue;

        const auto reply = buildBootReply(buffer, size, targetAddress, interfaceAddress);
        if (socket.sendTo(reply.data(), reply.size(), UdpEndpoint{ipv4FromText(m_broadcastIp), clientPort}))
            return Result::answered;
        std::printf("Error: Sendto error, could not send bootp response.\n");
        std::fflush(stdout);
    }
}
