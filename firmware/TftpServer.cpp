#include "firmware/TftpServer.h"

#include <algorithm>
#include <ctime>
#include <functional>
#include <random>
#include <thread>

TftpServer::TftpServer(GUIProgress* progress, const std::uint8_t* data, std::uint64_t size)
    : progress(progress), data(data), size(size) {}

void TftpServer::log(const std::string& text) { progress->addMessage(text); }

std::uint16_t TftpServer::randomPort() {
    std::minstd_rand generator(static_cast<std::minstd_rand::result_type>(std::time(nullptr)));
    return static_cast<std::uint16_t>(firstTransferPort + generator() % transferPortCount);
}

void TftpServer::run() {
    progress->running = true;
    log("=TFTP Protocol - Server Side=");
    log("");
    log("=============================");
    // Sockets need no start-up here.
    log("Winsock is started");

    UdpSocket listener;
    if (!listener.valid()) {
        log("Error: Unable to create connection for listening port");
        return;
    }
    if (!listener.bind(settings.listen)) {
        log("Error: Unable to listen on port");
        return;
    }
    boundListenPort = listener.localPort();
    log("Listening to port " + std::to_string(boundListenPort.load()));

    // The wait is cut into slices so that clearing `running` stops an idle listener promptly.
    constexpr auto slice = std::chrono::milliseconds(100);
    auto deadline = std::chrono::steady_clock::now() + settings.requestTimeout;
    while (progress->running) {
        const auto left =
            std::chrono::ceil<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
        if (left.count() <= 0) {
            log("Error: No read request arrived. The server stops waiting.");
            return;
        }
        Request request;
        UdpEndpoint client;
        const std::int32_t length = listener.receiveFrom(request.bytes, sizeof request.bytes, client,
                                                         std::min<std::chrono::milliseconds>(left, slice));
        if (length < 0) continue;
        request.length = static_cast<std::size_t>(length);
        switch (readOpcode(request.bytes, request.length)) {
            case tftp::opRrq: {
                log("The opcode is RRQ");
                std::thread transfer(&TftpServer::handleRequest, this, client, std::cref(request));
                transfer.join();
                deadline = std::chrono::steady_clock::now() + settings.requestTimeout;
                break;
            }
            case tftp::opWrq:
                log("The opcode is WRQ");
                break;
            default:
                break;
        }
    }
    listener.close();
    log("server stopped");
}

std::uint32_t TftpServer::handleRequest(const UdpEndpoint& client, const Request& received) {
    const Request request = received;
    Transfer transfer;
    State state = EVALUATE_REQ;

    if (!transfer.socket.valid()) {
        log("Error: Unable to create for thread Socket");
        return 0;
    }
    const std::uint16_t port = settings.transferPort ? *settings.transferPort : randomPort();
    if (!transfer.socket.bind(UdpEndpoint{settings.listen.address, port})) {
        log("Error: Thread cannot be bound Socket");
        return 0;
    }
    transfer.peer = client;
    if (!transfer.socket.setNonBlocking()) {
        log("Error: Failed to set socket to non-blocking mode");
        return 0;
    }
    const TftpRequest parsed = parseRequest(request.bytes, request.length);

    while (progress->running) {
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
                progress->running = false;
                break;
            default:
                return 1;
        }
    }
    return 0;
}
