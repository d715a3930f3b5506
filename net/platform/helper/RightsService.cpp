#include "net/platform/helper/RightsService.h"

#include <cerrno>
#include <cstring>
#include <string>
#include <vector>

#include "net/platform/AdapterList.h"
#include "net/platform/MessageChannel.h"
#include "net/platform/NeighbourCache.h"

namespace {

// As large as the node search asks for: the answers of hundreds of nodes arrive within milliseconds.
constexpr int rawQueueBytes = 4 * 1024 * 1024;

std::string dotted(std::uint32_t address) {
    return std::to_string(address & 0xFF) + "." + std::to_string(address >> 8 & 0xFF) + "." +
           std::to_string(address >> 16 & 0xFF) + "." + std::to_string(address >> 24);
}

RightsReply refused(int error, std::string text) { return {RightsStatus::refused, error, std::move(text)}; }

RightsReply failed(const std::string& step) {
    const int error = errno != 0 ? errno : EIO;
    return {RightsStatus::failed, error, step + ": " + std::strerror(error)};
}

RightsReply openRaw(const std::string& adapter, Socket& handOver) {
    Socket raw = openRawUdpSocket();
    if (!raw.valid()) return failed("raw socket");
    if (!tieToInterface(raw.get(), adapter)) return failed("tie to " + adapter);
    enlargeReceiveBuffer(raw.get(), rawQueueBytes);
    handOver = std::move(raw);
    return {RightsStatus::done, 0, {}};
}

// Bound as the BOOTP responder and the TFTP server bind: tied to the adapter, no address reuse, so that
// a port another program holds is reported rather than shared.
RightsReply openServer(const RightsRequest& request, Socket& handOver) {
    Socket server = openUdpSocket();
    if (!server.valid()) return failed("UDP socket");
    if (!tieToInterface(server.get(), request.adapter)) return failed("tie to " + request.adapter);
    if (!bindIpv4(server.get(), UdpEndpoint{request.address, request.port}))
        return failed("bind port " + std::to_string(request.port));
    handOver = std::move(server);
    return {RightsStatus::done, 0, {}};
}

RightsReply notHeld(const RightsRequest& request) {
    return refused(EADDRNOTAVAIL, "adapter \"" + request.adapter + "\" does not hold the address " +
                                      dotted(request.address));
}

RightsReply carryOut(const RightsRequest& request, Socket& handOver) {
    const int index = interfaceIndexOf(request.adapter);
    if (index <= 0) return refused(ENODEV, "there is no adapter named \"" + request.adapter + "\"");
    switch (request.kind) {
        case RightsRequestKind::rawSocket:
            return openRaw(request.adapter, handOver);
        case RightsRequestKind::removeNeighbour:
            if (!interfaceHolds(index, request.address)) return notHeld(request);
            return {RightsStatus::done, deleteNeighbourEntry(index, request.address), {}};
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
