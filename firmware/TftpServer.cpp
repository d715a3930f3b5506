/*
 * run sets up the listener and waits in 100 ms slices for datagrams from the configured client. A
 * read request starts handleRequest on a thread that run joins at once, so transfers never overlap
 * and the listening socket is not read meanwhile. handleRequest binds its own socket and steps
 * through the transfer states until TRANSFER_OK stores Outcome::served, which keepServing turns
 * into the end of both loops; a stop request on the hand-over ends them the same way. runOutcome
 * and the hand-over flags are what other threads see of the progress.
 */
#include "firmware/TftpServer.h"

#include <algorithm>
#include <cerrno>
#include <functional>
#include <limits>
#include <random>
#include <thread>

namespace {
// Tells the BOOTP responder, on every way out of run, that no read request will be taken any more.
class ServerEndNotice {
  public:
    explicit ServerEndNotice(BootHandOver* handOver) : handOver(handOver) {}
    // The work is done in a destructor so that the early returns after a failed set-up also report
    // the end.
    ~ServerEndNotice() {
        if (handOver != nullptr) handOver->serverEnded = true;
    }
    ServerEndNotice(const ServerEndNotice&) = delete;
    ServerEndNotice& operator=(const ServerEndNotice&) = delete;

  private:
    BootHandOver* handOver;
};

// Random draws for a port that is taken already before the transfer gives up.
constexpr int transferPortDraws = 32;
}  // namespace

TftpServer::TftpServer(GUIProgress* progress, const std::uint8_t* data, std::uint64_t size)
    : progress(progress), data(data), size(size) {}

void TftpServer::log(const std::string& text) { progress->addMessage(text); }

bool TftpServer::keepServing() const {
    return runOutcome != Outcome::served &&
           (settings.handOver == nullptr || !settings.handOver->stopRequested);
}

std::int32_t TftpServer::blockCount(std::uint64_t size) {
    // Example: 1024 bytes give 1024 / 512 + 1 = 3 blocks, two full ones and an empty last one; the
    // cap keeps the count within std::int32_t.
    return static_cast<std::int32_t>(
        std::min<std::uint64_t>(size / tftp::blockSize + 1, std::numeric_limits<std::int32_t>::max()));
}

std::uint16_t TftpServer::randomPort() {
    std::random_device source;
    // The bounds are inclusive: 1024 + 3977 - 1 = 5000.
    std::uniform_int_distribution<int> port(firstTransferPort, firstTransferPort + transferPortCount - 1);
    return static_cast<std::uint16_t>(port(source));
}

void TftpServer::run() {
    const ServerEndNotice notice(settings.handOver);
    log("=TFTP Protocol - Server Side=");
    log("");
    log("=============================");
    // Sockets need no start-up here.
    log("Winsock is started");

    if (settings.interfaceAddress != 0) {
        // An address that no adapter holds is reported as a listening failure before any socket is
        // made.
        interfaceName = interfaceHoldingAddress(settings.interfaceAddress);
        if (interfaceName.empty()) {
            log("Error: Unable to listen on port");
            runOutcome = Outcome::failed;
            return;
        }
    }
    // No address reuse: another program's socket on this port is reported instead of sharing the
    // sensor's requests with it.
    UdpSocket listener;
    if (!listener.valid() || (!interfaceName.empty() && !listener.bindToDevice(interfaceName))) {
        log("Error: Unable to create connection for listening port");
        runOutcome = Outcome::failed;
        return;
    }
    if (!listener.bind(settings.listen)) {
        // errno is read before log runs, since the logging could change it.
        const bool inUse = errno == EADDRINUSE;
        log(inUse ? portInUseLine(settings.listen.port) : "Error: Unable to listen on port");
        runOutcome = inUse ? Outcome::portInUse : Outcome::failed;
        if (inUse && settings.handOver != nullptr) settings.handOver->serverPortInUse = true;
        return;
    }
    // With settings.listen.port 0 this is the port the system chose; boundPort reports it to other
    // threads.
    boundListenPort = listener.localPort();
    log("Listening to port " + std::to_string(boundListenPort.load()));
    if (settings.handOver != nullptr) settings.handOver->serverListening = true;

    // The wait is cut into slices so that a stop request ends an idle listener promptly.
    constexpr auto slice = std::chrono::milliseconds(100);
    // The wait for a read request counts from here and starts again after each transfer that
    // returns without success.
    auto deadline = std::chrono::steady_clock::now() + settings.requestTimeout;
    while (keepServing()) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            log("Error: No read request arrived. The server stops waiting.");
            runOutcome = Outcome::noRequest;
            return;
        }
        Request request;
        UdpEndpoint client;
        const std::int32_t length = listener.receiveFrom(request.bytes, sizeof request.bytes, client,
                                                         std::min<std::chrono::milliseconds>(left, slice));
        // Any negative length goes back to the deadline check without looking at the buffer.
        if (length < 0) continue;
        // Only the sensor of this update is served; anyone else gets no answer at all, so that the
        // server can neither hand the image to a stranger nor be used to reflect traffic.
        if (settings.clientAddress != 0 && client.address != settings.clientAddress) continue;
        request.length = static_cast<std::size_t>(length);
        switch (readOpcode(request.bytes, request.length)) {
            case tftp::opRrq: {
                log("The opcode is RRQ");
                if (settings.handOver != nullptr) settings.handOver->readRequestTaken = true;
                // request is passed by reference and stays valid because the thread is joined
                // before this iteration ends; std::thread copies client.
                std::thread transfer(&TftpServer::handleRequest, this, client, std::cref(request));
                transfer.join();
                // A failed or stopped transfer restarts the wait for the next read request.
                deadline = std::chrono::steady_clock::now() + settings.requestTimeout;
                break;
            }
            // Write requests are logged and left unanswered.
            case tftp::opWrq:
                log("The opcode is WRQ");
                break;
            default:
                break;
        }
    }
    listener.close();
    log("server stopped");
    // A served transfer keeps its outcome; a loop left through stopRequested records stopped.
    if (runOutcome == Outcome::running) runOutcome = Outcome::stopped;
}

bool TftpServer::bindTransferPort(UdpSocket& socket) const {
    if (!interfaceName.empty() && !socket.bindToDevice(interfaceName)) return false;
    // A fixed port gets one bind attempt, and 0 lets the system pick it.
    if (settings.transferPort)
        return socket.bind(UdpEndpoint{settings.listen.address, *settings.transferPort});
    for (int draw = 0; draw < transferPortDraws; ++draw) {
        if (socket.bind(UdpEndpoint{settings.listen.address, randomPort()})) return true;
        // Only a taken port is worth another draw; any other bind error ends the attempts at once.
        if (errno != EADDRINUSE) return false;
    }
    return false;
}

std::uint32_t TftpServer::handleRequest(const UdpEndpoint& client, const Request& received) {
    // The state loop works on this copy rather than on run's buffer.
    const Request request = received;
    Transfer transfer;
    State state = EVALUATE_REQ;

    if (!transfer.socket.valid()) {
        log("Error: Unable to create for thread Socket");
        return 0;
    }
    if (!bindTransferPort(transfer.socket)) {
        log("Error: Thread cannot be bound Socket");
        return 0;
    }
    transfer.peer = client;
    if (!transfer.socket.setNonBlocking()) {
        log("Error: Failed to set socket to non-blocking mode");
        return 0;
    }
    const TftpRequest parsed = parseRequest(request.bytes, request.length);

    while (keepServing()) {
        switch (state) {
            case EVALUATE_REQ:
                state = evaluateRequest(parsed);
                break;
            case WAIT_R_RESP:
                state = waitReadResponse(transfer, parsed);
                break;
            case WAIT_ACK:
                state = waitAck(transfer);
                break;
            case WAIT_LAST_ACK:
                state = waitLastAck(transfer);
                break;
            case TRANSFER_OK:
                log("firmware update successful");
                runOutcome = Outcome::served;  // ends this loop and the listener's
                break;
            default:
                // TRANSFER_ERROR and every unlisted state leave with 1 without touching
                // runOutcome, so run keeps listening for another request.
                return 1;
        }
    }
    return 0;
}
