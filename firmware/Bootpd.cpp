#include "firmware/Bootpd.h"

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <optional>
#include <thread>

#include "firmware/BootpPacket.h"
#include "net/Diagnostics.h"
#include "net/Platform.h"

Bootpd::Result Bootpd::run(std::chrono::milliseconds timeout, const std::function<void()>& whenReady) {
    if (m_broadcastIp.empty() || m_interfaceIp.empty() || m_targetIp.empty() || m_targetMac.empty())
        return Result::failed;

    // A malformed address is no address: it must not turn into the limited broadcast.
    const std::optional<std::uint32_t> interfaceAddress = parseIpv4(m_interfaceIp);
    const std::optional<std::uint32_t> targetAddress = parseIpv4(m_targetIp);
    const std::optional<std::uint32_t> broadcastAddress = parseIpv4(m_broadcastIp);
    if (!interfaceAddress || !targetAddress || !broadcastAddress) return Result::failed;
    std::transform(m_targetMac.begin(), m_targetMac.end(), m_targetMac.begin(),
                   [](unsigned char c) { return static_cast<char>(std::tolower(c)); });

    // A socket bound to a unicast address receives no limited broadcast here: bind port 67 on any
    // address and tie the socket to the adapter that owns the host's address instead.
    const std::string interfaceName = interfaceHoldingAddress(*interfaceAddress);
    if (interfaceName.empty()) return Result::failed;

    // No address reuse: a second socket on port 67 of this adapter would share the sensor's requests
    // with another BOOTP server, so a port that another program holds is reported instead.
    UdpSocket socket;
    if (!socket.valid() || !socket.bindToDevice(interfaceName)) return Result::failed;
    if (!socket.bind(UdpEndpoint{0, serverPort}))
        return errno == EADDRINUSE ? Result::portInUse : Result::failed;
    if (!socket.setBroadcast()) return Result::failed;

    const auto deadline = std::chrono::steady_clock::now() + timeout;
    // A sensor pointed at a port that the image's server does not hold would fetch whatever another
    // program serves there: nothing is read, so nothing answered, before the server listens.
    if (m_handOver != nullptr) {
        constexpr auto look = std::chrono::milliseconds(5);
        while (!m_handOver->serverListening) {
            if (m_handOver->serverEnded) return Result::stopped;
            if (std::chrono::steady_clock::now() >= deadline) return Result::timedOut;
            std::this_thread::sleep_for(look);
        }
        if (m_handOver->serverEnded) return Result::stopped;
    }
    if (whenReady) whenReady();

    // With a hand-over the wait is cut into slices, so that the TFTP server's news is seen promptly.
    constexpr auto slice = std::chrono::milliseconds(100);
    bool answered = false;
    for (;;) {
        if (m_handOver != nullptr) {
            if (m_handOver->readRequestTaken) return Result::answered;
            if (m_handOver->serverEnded) return answered ? Result::answered : Result::stopped;
        }
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) return answered ? Result::answered : Result::timedOut;
        std::uint8_t buffer[bootp::receiveBufferSize] = {};
        UdpEndpoint sender;
        const std::int32_t length = socket.receiveFrom(buffer, sizeof buffer, sender,
                                                       m_handOver != nullptr ? std::min(left, slice) : left);
        if (length < 0) continue;
        const auto size = static_cast<std::size_t>(length);
        if (bootRequestMac(buffer, size) != m_targetMac) continue;

        const auto reply = buildBootReply(buffer, size, *targetAddress, *interfaceAddress);
        if (socket.sendTo(reply.data(), reply.size(), UdpEndpoint{*broadcastAddress, clientPort})) {
            answered = true;
            if (m_handOver == nullptr) return Result::answered;
            m_handOver->addressAnswered = true;
            continue;
        }
        writeDiagnostic(DiagnosticStream::standardOutput,
                        "Error: Sendto error, could not send bootp response.");
    }
}
