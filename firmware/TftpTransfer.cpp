// The states of one transfer: the image goes out block by block in lock-step with the client's
// acknowledgements, each block resent after one second of silence, five times at most.
#include <algorithm>
#include <limits>
#include <string>

#include "firmware/TftpServer.h"

namespace {
std::string blockLine(std::uint16_t block, std::int32_t dataBytes) {
    return "Send packets No." + std::to_string(block) + " = " + std::to_string(dataBytes + 4) + "B";
}
}  // namespace

TftpServer::State TftpServer::evaluateRequest(TftpRequest) {
    // Only read requests reach a transfer.
    log("Read the file");
    return WAIT_R_RESP;
}

TftpServer::State TftpServer::waitReadResponse(Transfer& transfer, TftpRequest request) {
    log("Read the file (wait_r_resp)");
    if (!openImage(transfer.image, request)) {
        sendError(0, "File cannot be opened", transfer.socket, transfer.peer);
        log("Error: The download failed and the file cannot be opened. WAIT_R_RESP");
        return TRANSFER_ERROR;
    }
    // The requested name is only reported: every read request gets the image.
    log("File used: " + request.fileName);
    transfer.block = 1;
    clearBuffer(transfer.lastPacket, sizeof transfer.lastPacket);
    const std::int32_t sent = sendBlock(transfer);
    reportBlockSent(transfer);
    log(blockLine(transfer.block, sent));
    transfer.resendCount = 0;
    return sent < static_cast<std::int32_t>(tftp::blockSize) ? WAIT_LAST_ACK : WAIT_ACK;
}

TftpServer::State TftpServer::waitAck(Transfer& transfer) { return waitForAck(transfer, false); }

TftpServer::State TftpServer::waitLastAck(Transfer& transfer) { return waitForAck(transfer, true); }

TftpServer::State TftpServer::waitForAck(Transfer& transfer, bool last) {
    for (;;) {
        std::uint8_t buffer[tftp::packetSize];
        UdpEndpoint sender;
        const std::int32_t length = receive(transfer, buffer, sender);
        // Cleared from outside: handleRequest ends the transfer on seeing it.
        if (!keepServing()) return last ? WAIT_LAST_ACK : WAIT_ACK;
        // Another host is no part of this transfer: nothing it sends is answered, not even with an
        // error, so that the server cannot be used to reflect traffic at a third party.
        if (length >= 0 && sender.address != transfer.peer.address) continue;
        const bool fromPeer = sender == transfer.peer;

        // Silence, or an empty datagram from the client: the block goes out again. Empty datagrams
        // from the client's other ports are answered below like any other packet of theirs, so they
        // cannot use up the resends of the transfer.
        if (length < 0 || (length == 0 && fromPeer)) {
            if (transfer.resendCount > maxResends - 1) {
                closeImage(transfer.image);
                log(last ? "Error: The download failed and cannot be resent. WAIT_LAST_ACK"
                         : "Error: The download failed and cannot be resent. WAIT_ACK");
                return TRANSFER_ERROR;
            }
            resend(transfer);
            ++transfer.resendCount;
            const std::string number = std::to_string(transfer.block);
            log(last ? "Send No." + number + "." : "Send packets No." + number + ".");
            continue;
        }
        if (!fromPeer) {
            sendError(0, "Source port is wrong", transfer.socket, sender);
            continue;
        }
        const auto received = static_cast<std::size_t>(length);
        const std::uint16_t opcode = readOpcode(buffer, received);
        if (opcode == tftp::opAck) {
            if (fromNetwork16(parseAck(buffer, received).block) != transfer.block) continue;
            if (last) {
                log("Download successful");
                closeImage(transfer.image);
                return TRANSFER_OK;
            }
            nextBlock(transfer.block);
            clearBuffer(transfer.lastPacket, sizeof transfer.lastPacket);
            const std::int32_t sent = sendBlock(transfer);
            reportBlockSent(transfer);
            log(blockLine(transfer.block, sent));
            transfer.resendCount = 0;
            if (sent < static_cast<std::int32_t>(tftp::blockSize)) return WAIT_LAST_ACK;
            continue;
        }
        if (opcode == tftp::opError) {
            const std::string message = parseError(buffer, received).message;
            log(last ? "Error: Download failed. WAIT_LAST_ACK " + message
                     : "Error: Download failed. (WAIT_ACK  " + message + ")");
            closeImage(transfer.image);
            return TRANSFER_ERROR;
        }
    }
}

std::int32_t TftpServer::sendBlock(Transfer& transfer) {
    TftpData packet;
    packet.opcode = toNetwork16(tftp::opData);
    packet.block = toNetwork16(transfer.block);
    const std::int32_t count = readBlock(transfer.image.get(), packet.data);
    std::uint8_t encoded[tftp::packetSize] = {};
    encodeData(packet, encoded);
    clearBuffer(transfer.lastPacket, sizeof transfer.lastPacket);
    copyPacket(encoded, transfer.lastPacket);
    transfer.lastLength = 4 + static_cast<std::size_t>(count);
    transfer.socket.sendTo(transfer.lastPacket, transfer.lastLength, transfer.peer);
    transfer.resendAt = std::chrono::steady_clock::now() + resendTimeout;
    return count;
}

// The position counts the blocks of this transfer sent so far, unlike the block number, which starts
// again at 1 after 65535: the reader compares it with the image's block count.
void TftpServer::reportBlockSent(Transfer& transfer) {
    if (transfer.blocksSent < std::numeric_limits<std::int32_t>::max()) ++transfer.blocksSent;
    progress->setPosition(transfer.blocksSent);
}

std::int32_t TftpServer::readBlock(std::FILE* image, std::uint8_t* destination) {
    clearBuffer(destination, tftp::blockSize);
    if (image == nullptr) return 0;
    return static_cast<std::int32_t>(std::fread(destination, 1, tftp::blockSize, image));
}

void TftpServer::resend(Transfer& transfer) {
    transfer.socket.sendTo(transfer.lastPacket, transfer.lastLength, transfer.peer);
    transfer.resendAt = std::chrono::steady_clock::now() + resendTimeout;
}

// Waits for one datagram until the current block is due to go out again (-1 then). Datagrams that do
// not advance the transfer do not restart that second, so stray traffic cannot hold a transfer open.
// The wait is cut into slices only to notice a stop request; a datagram is taken up at once.
std::int32_t TftpServer::receive(Transfer& transfer, std::uint8_t* buffer, UdpEndpoint& sender) {
    constexpr auto slice = std::chrono::milliseconds(100);
    clearBuffer(buffer, tftp::packetSize);
    sender = UdpEndpoint{};
    for (;;) {
        const auto left = std::chrono::ceil<std::chrono::milliseconds>(transfer.resendAt -
                                                                       std::chrono::steady_clock::now());
        const auto wait = std::clamp(left, std::chrono::milliseconds(0), slice);
        const std::int32_t length = transfer.socket.receiveFrom(buffer, tftp::packetSize, sender, wait);
        if (length >= 0 || wait == left || left.count() <= 0 || !keepServing()) return length;
    }
}

void TftpServer::nextBlock(std::uint16_t& block) { block = block == 65535 ? 1 : block + 1; }

bool TftpServer::openImage(ImageFile& image, const TftpRequest&) {
    // An anonymous temporary file: it is gone as soon as it is closed. The requested name is never
    // used to open anything.
    image.reset(std::tmpfile());
    if (!image) return false;
    std::uint64_t written = 0;
    while (written < size) {
        const std::size_t chunk = static_cast<std::size_t>(std::min<std::uint64_t>(size - written, 1 << 20));
        const std::size_t count = std::fwrite(data + written, 1, chunk, image.get());
        written += count;
        if (count < chunk) break;
    }
    if (written < size || std::fflush(image.get()) != 0 || std::fseek(image.get(), 0, SEEK_SET) != 0) {
        closeImage(image);
        return false;
    }
    return true;
}

void TftpServer::closeImage(ImageFile& image) { image.reset(); }

void TftpServer::sendError(std::uint16_t code, const std::string& message, UdpSocket& socket,
                           const UdpEndpoint& destination) {
    TftpError error;
    error.opcode = toNetwork16(tftp::opError);
    error.code = toNetwork16(code);
    error.message = message;
    std::uint8_t buffer[tftp::errorPacketSize] = {};
    encodeError(error, buffer);
    socket.sendTo(buffer, sizeof buffer, destination);
}
