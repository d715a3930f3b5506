#include "net/platform/helper/RightsService.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net/platform/AdapterList.h"
#include "net/platform/MessageChannel.h"
#include "net/platform/NeighbourCache.h"
#include "net/platform/ProcessRights.h"

namespace {

// As large as the node search asks for: the answers of hundreds of nodes arrive within milliseconds.
constexpr int rawQueueBytes = 4 * 1024 * 1024;
// The node protocol's port: the search reads the nodes' answers from it and the wake datagram the window
// sends to it at the host's own address.
constexpr std::uint16_t nodeProtocolPort = 5142;

std::string dotted(std::uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string(address >> 8 & 0xFF) + "." +
           std::to_string(address >> 16 & 0xFF) + "." + std::to_string(address >> 24);
}

RightsReply refused(int error, std::string text) { return {RightsStatus::refused, error, std::move(text)}; }

RightsReply failed(const std::string& step) {
    const int error = errno != 0 ? errno : EIO;
    return {RightsStatus::failed, error, step + ": " + std::strerror(error)};
}

// Tied to the adapter, filtered and shut for sending before it leaves: the window gets what the node
// search reads and nothing else that arrives there, and cannot send a packet of its own making (another
// host's source address) through it.
RightsReply openRaw(const std::string& adapter, Socket& handOver) {
    Socket raw;
    {
        const EffectiveRight right(NetworkRight::raw);
        raw = openRawUdpSocket();
    }
    if (!raw.valid()) return failed("raw socket");
    if (!tieToInterface(raw.get(), adapter)) return failed("tie to " + adapter);
    {
        const EffectiveRight right(NetworkRight::admin);
        enlargeReceiveBuffer(raw.get(), rawQueueBytes);
    }
    if (!lockUdpPortFilter(raw.get(), nodeProtocolPort)) return failed("receive filter");
    if (!shutForSending(raw.get())) return failed("shut for sending");
    handOver = std::move(raw);
    return {RightsStatus::done, 0, {}};
}

// Bound as the BOOTP responder and the TFTP server bind: tied to the adapter, no address reuse, so that
// a port another program holds is reported rather than shared.
RightsReply openServer(const RightsRequest& request, Socket& handOver) {
    Socket server = openUdpSocket();
    if (!server.valid()) return failed("UDP socket");
    if (!tieToInterface(server.get(), request.adapter)) return failed("tie to " + request.adapter);
    bool bound = false;
    {
        const EffectiveRight right(NetworkRight::bindService);
        bound = bindIpv4(server.get(), UdpEndpoint{request.address, request.port});
    }
    if (!bound) return failed("bind port " + std::to_string(request.port));
    handOver = std::move(server);
    return {RightsStatus::done, 0, {}};
}

RightsReply notHeld(const RightsRequest& request) {
    return refused(EADDRNOTAVAIL, "adapter \"" + request.adapter + "\" does not hold the address " +
                                      dotted(request.address));
}

RightsReply removeNeighbour(int index, std::uint32_t address) {
    const EffectiveRight right(NetworkRight::admin);
    return {RightsStatus::done, deleteNeighbourEntry(index, address), {}};
}

RightsReply carryOut(const RightsRequest& request, Socket& handOver) {
    const int index = interfaceIndexOf(request.adapter);
    const std::optional<InterfaceState> state = interfaceState(request.adapter);
    if (index <= 0 || !state) return refused(ENODEV, "there is no adapter named \"" + request.adapter + "\"");
    // The sensors hang on an Ethernet adapter; the loopback carries only this host's own traffic.
    if (state->loopback)
        return refused(EACCES, "adapter \"" + request.adapter + "\" is the loopback, not a sensor network");
    if (!state->up) return refused(ENETDOWN, "adapter \"" + request.adapter + "\" is down");
    switch (request.kind) {
        case RightsRequestKind::rawSocket:
            return openRaw(request.adapter, handOver);
        case RightsRequestKind::removeNeighbour:
            if (!interfaceHolds(index, request.address)) return notHeld(request);
            return removeNeighbour(index, request.address);
        case RightsRequestKind::serverSocket:
            if (request.port != 67 && request.port != 69)
                return refused(EACCES, "port " + std::to_string(request.port) +
                                           " is neither the BOOTP port 67 nor the TFTP port 69");
            if (request.address != 0 && !interfaceHolds(index, request.address)) return notHeld(request);
            return openServer(request, handOver);
    }
    return refused(EINVAL, "unknown request");
}

}  // namespace

RightsReply answerRightsRequest(const std::uint8_t* data, std::size_t size, Socket& handOver) {
    handOver.close();
    const std::optional<RightsRequest> request = parseRightsRequest(data, size);
    if (!request) return refused(EINVAL, "unknown or malformed request");
    errno = 0;
    return carryOut(*request, handOver);
}

int serveRightsRequests(int channel) {
    std::vector<std::uint8_t> message;
    for (;;) {
        // Descriptors the window might send along are closed unread.
        switch (receiveMessage(channel, message, rightsMessageLimit, std::chrono::milliseconds(-1))) {
            case MessageResult::message:
                break;
            case MessageResult::ended:
                return 0;
            case MessageResult::timedOut:
                continue;
            case MessageResult::failed:
                return 1;
        }
        Socket handOver;
        const RightsReply reply = answerRightsRequest(message.data(), message.size(), handOver);
        if (!sendMessage(channel, encodeRightsReply(reply),
                         reply.status == RightsStatus::done ? handOver.get() : -1))
            return 1;
    }
}
