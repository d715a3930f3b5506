/*
 * Sends the node datagrams and runs the sniffer that collects node answers. Each send helper
 * brackets its work with startWinsock and stopWinsock, opens a UDP socket, binds it to port 5142
 * of the local address, hands the datagram to sendBroadcast and closes the socket. The sniffer
 * ties a raw socket to the chosen adapter's interface and reports readiness through an optional
 * promise. It then loops while the progress record's running flag is set, appending each parsed
 * answer to the node list. sniffOneNode waits for a single answer on a socket the caller owns.
 */
#include "net/NodeSearch.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <optional>
#include <stdexcept>
#include <thread>
#include <utility>
#include <vector>

#include "net/Diagnostics.h"
#include "net/NodeDatagram.h"
#include "net/Platform.h"
#include "net/SocketSetup.h"

namespace {

// Holds the longest IPv4 header (60 bytes), the 8-byte UDP header and the 18-byte datagram, with
// room to spare.
constexpr std::size_t receiveSize = 200;
// Answers of hundreds of nodes arrive within milliseconds; the queue must hold them all.
constexpr int snifferQueueBytes = 4 * 1024 * 1024;
// The wake datagram normally ends a receive at once; this bounds the stop should it be lost.
constexpr auto snifferReceiveBound = std::chrono::milliseconds(2000);
// Pause taken only after a receive error other than a time-out or interruption, so a persistent
// failure does not spin the thread.
constexpr auto failedReceivePause = std::chrono::milliseconds(100);
// This is the whole wait of sniffOneNode, shared by all its receives rather than restarted per
// packet.
constexpr auto sniffOneNodeBound = std::chrono::seconds(10);
constexpr const char* wakeText = "Hello, this is a message for port 69.";

// Splits an address held with its first octet in the lowest byte into wire-order bytes. For
// example, 0x0101A8C0 gives C0 A8 01 01, which is 192.168.1.1.
std::array<std::uint8_t, 4> bytesOf(std::uint32_t ip) {
    return {static_cast<std::uint8_t>(ip), static_cast<std::uint8_t>(ip >> 8),
            static_cast<std::uint8_t>(ip >> 16), static_cast<std::uint8_t>(ip >> 24)};
}

void sendNodeDatagram(std::uint8_t type, const std::uint8_t* ipBytes, const std::uint8_t* mac,
                      std::uint32_t localIp) {
    // A failed start is only reported, and the send is still attempted.
    if (!startWinsock()) writeDiagnostic(DiagnosticStream::standardError, "Failed to initialize sockets");
    Socket socket = openUdpSocket();
    const auto local = bytesOf(localIp);
    // Only a successful bind to port 5142 of the local address leads to a send. A failed bind
    // sends nothing and writes no message here.
    if (bindSocket(socket, nodePort, local.data()))
        sendBroadcast(socket, type, "255.255.255.255", nodePort, ipBytes, mac);
    // The socket is closed before stopWinsock, the reverse of the set-up order.
    socket.close();
    stopWinsock();
}

// The adapter number as a base-10 integer conversion reads it; text that is no number names no adapter.
int adapterNumberOf(const std::string& text) {
    try {
        // std::stoi reads a leading decimal number and stops at the first non-digit, so "2x" names
        // adapter 2. For "abc", stoi throws invalid_argument, and for "99999999999" it throws
        // out_of_range. Both are logic_errors and give 0, which the caller rejects.
        return std::stoi(text);
    } catch (const std::logic_error&) {
        return 0;
    }
}

}  // namespace

bool sendBroadcast(Socket& socket, std::uint8_t type, const std::string& destination, std::uint16_t port,
                   const std::uint8_t* ipBytes, const std::uint8_t* macBytes) {
    const NodeDatagram datagram = buildNodeDatagram(type, ipBytes, macBytes);
    if (socket.get() < 0) writeDiagnostic(DiagnosticStream::standardError, std::to_string(errno) + "\nsocket");
    if (!enableBroadcast(socket.get())) {
        writeDiagnostic(DiagnosticStream::standardError, std::to_string(errno) + "\nError setting broadcast option");
        socket.close();
        return false;
    }
    // A destination that is not dotted IPv4 text takes the same path as a failed send: a message,
    // a closed socket and false.
    const std::optional<std::uint32_t> target = parseIpv4(destination);
    if (!target ||
        !sendDatagram(socket.get(), datagram.data(), datagram.size(), UdpEndpoint{*target, port})) {
        writeDiagnostic(DiagnosticStream::standardError, "Error sending broadcast message");
        socket.close();
        return false;
    }
    return true;
}

void sendSearchBroadcast(std::uint32_t localIp) {
    // Type 1 carries neither address nor MAC, so bytes 1–17 of the datagram stay zero.
    sendNodeDatagram(nodeSearchType, nullptr, nullptr, localIp);
}

void sendAssignIpBroadcast(std::uint32_t newIp, const std::uint8_t* mac, std::uint32_t localIp) {
    // The new address is split into wire order here, and sendNodeDatagram splits the local one the
    // same way for its bind.
    const auto address = bytesOf(newIp);
    sendNodeDatagram(nodeAssignType, address.data(), mac, localIp);
}

std::int32_t sendUdpTestMessage(const std::string& address) {
    Socket socket = openUdpSocket();
    if (!socket.valid()) {
        writeDiagnostic(DiagnosticStream::standardError, "Socket creation failed.");
        return 1;
    }
    const std::optional<std::uint32_t> target = parseIpv4(address);
    // Only the text's characters are sent, without the terminating zero.
    if (!target ||
        !sendDatagram(socket.get(), wakeText, std::strlen(wakeText), UdpEndpoint{*target, nodePort})) {
        writeDiagnostic(DiagnosticStream::standardError, "Send failed.");
        return 1;
    }
    writeDiagnostic(DiagnosticStream::standardOutput, "Message sent successfully.");
    return 0;
}

void sniffNodes(std::string adapterNumber, GUIProgress* progress, NodeList* nodes) {
    // With a null promise, every readiness report becomes a no-op.
    sniffNodesTellingReady(std::move(adapterNumber), progress, nodes, nullptr);
}

void sniffNodesTellingReady(std::string adapterNumber, GUIProgress* progress, NodeList* nodes,
                            std::promise<bool>* receiving) {
    // A std::promise accepts one value, and each path below calls tell at most once: through fail
    // on a set-up error, or once after set-up.
    auto tell = [receiving](bool ready) {
        if (receiving) receiving->set_value(ready);
    };
    auto fail = [&](const char* message) {
        progress->addMessage(message);
        tell(false);
    };
    startWinsock();
    Socket socket = openRawUdpSocket();
    // Each failed set-up returns before the loop, leaving running as it was.
    if (!socket.valid()) return fail("socket failed");
    if (!enableReuseAddress(socket.get())) return fail("setsockopt");
    // Tied to the adapter's interface, not bound to its address: bound, the socket would miss the
    // broadcast answers of nodes that have no address yet.
    std::vector<AdapterRecord> adapters;
    // Adapter numbers start at 1, so entry number − 1 is used. A 0 from bad text, a number past
    // the list's end or a failed list read all end in "bind failed".
    const int number = adapterNumberOf(adapterNumber);
    if (number < 1 || !readAdapterList(adapters) || static_cast<std::size_t>(number) > adapters.size() ||
        !tieToInterface(socket.get(), adapters[static_cast<std::size_t>(number - 1)].interfaceName)) {
        return fail("bind failed");
    }
    // The result is not checked, so the search goes on even when the larger queue is refused.
    enlargeReceiveBuffer(socket.get(), snifferQueueBytes);
    if (!enableReuseAddress(socket.get())) return fail("setsockopt");
    // Readiness is told only after the tie and the queue size are in place. A caller waiting on
    // the future therefore sends its search once answers can be seen.
    tell(true);
    // Packets are taken as fast as they come: a pause per packet would let the answers of a busy
    // segment pile up in the queue and be dropped.
    std::uint8_t buffer[receiveSize];
    // Keeps the list-full notice to one message per search, however many answers follow.
    bool fullReported = false;
    // running is read again after each receive. Since a receive waits at most 2 s, a cleared flag
    // is noticed within that time even when no packet arrives.
    while (progress->running.load()) {
        const std::int32_t received =
            receiveWithin(socket.get(), buffer, sizeof buffer, nullptr, snifferReceiveBound);
        if (received < 0) {
            // Time-outs and interruptions go straight back to the flag check; other errors pause
            // first.
            if (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR)
                std::this_thread::sleep_for(failedReceivePause);
            continue;
        }
        // Anything that is not a type-2 payload from port 5142 yields nothing and is skipped. This
        // includes the host's own type-1 search and the wake text.
        if (auto node = nodeAnswerMac(buffer, static_cast<std::size_t>(received))) {
            if (nodes->append(*node)) {
                progress->addMessage("found node");
            } else if (!fullReported) {
                progress->addMessage(nodeListFullNotice);
                fullReported = true;
            }
        }
    }
    socket.close();
    stopWinsock();
}

std::int32_t sniffOneNode(const Socket* socket, std::uint8_t* output, std::uint16_t, std::uint16_t) {
    if (socket == nullptr)
        writeDiagnostic(DiagnosticStream::standardError, std::to_string(errno) + " socket");
    // Without a socket, -1 keeps the loop below from running at all.
    const int descriptor = socket != nullptr ? socket->get() : -1;
    std::uint8_t buffer[receiveSize] = {};
    const auto deadline = std::chrono::steady_clock::now() + sniffOneNodeBound;
    std::int32_t received = -1;
    // Without a socket the receive fails at once; a wait would only sit out the whole bound.
    while (descriptor >= 0) {
        // Each receive gets only what is left of the ten seconds, so packets that are not answers
        // cannot stretch the wait.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
            deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            received = -1;
            break;
        }
        received = receiveWithin(descriptor, buffer, sizeof buffer, nullptr, left);
        if (received < 0) break;
        if (nodeAnswerMac(buffer, static_cast<std::size_t>(received))) {
            // The payload offset is the header length from the low nibble plus the 8-byte UDP
            // header; a 20-byte header puts it at 28.
            const std::size_t payload = static_cast<std::size_t>(buffer[0] & 0x0F) * 4 + 8;
            // The 11 bytes are the type, the four address bytes and the six MAC bytes.
            std::memcpy(output, buffer + payload, 11);
            return received;
        }
    }
    // Without an answer, output takes the bytes at the payload offset of a 20-byte header,
    // whatever the buffer holds there.
    std::memcpy(output, buffer + 28, 11);
    return received;
}

namespace {
// The module's own sniffer: nothing starts one, so stopSnifferThread always finds none.
std::atomic<bool> moduleSnifferRunning{false};
std::thread* moduleSnifferThread = nullptr;
}  // namespace

bool stopSnifferThread(GUIProgress* progress) {
    // Only the message differs between the two branches; the result is true either way.
    if (moduleSnifferThread == nullptr) {
        progress->addMessage("snifferThread already null");
    } else {
        moduleSnifferRunning.store(false);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        moduleSnifferThread = nullptr;
        progress->addMessage("snifferThread set to null");
    }
    return true;
}

bool alwaysSucceeds(GUIProgress&, NodeList&, std::int32_t) { return true; }
