#include "net/TcpHandler.h"

#include <algorithm>
#include <cstring>
#include <string>

#include "net/ByteReader.h"
#include "net/Diagnostics.h"
#include "net/Platform.h"
#include "net/TelegramCommands.h"

namespace {

// The write payload (address, length, data) must fit sendCommand's one-byte payload length.
constexpr std::int32_t maxWriteLength = 252;
constexpr std::int32_t maxReadCopy = 252;
constexpr std::int32_t dumpChunk = 5;
constexpr const char* dumpFileName = "elog.binary";

std::int32_t highByte(std::int32_t address) { return (address >> 8) & 0xFF; }
std::int32_t lowByte(std::int32_t address) { return address & 0xFF; }

struct ReplyShape {
    std::size_t whole;  // bytes without which the reply is incomplete
    bool open;          // the sender alone knows where it ends: more may follow the whole part
    bool exact;         // the whole part is all of it: a byte more means the sensor is out of step
};

// What the reply to a telegram looks like, known from its command and the length it asks for. A
// telegram of another kind is answered by whatever arrives first.
ReplyShape replyShape(const std::uint8_t* telegram, std::int32_t length) {
    if (length < 2 || telegram[0] != telegramCode::start) return {1, false, false};
    switch (telegram[1]) {
        case telegramCode::uid:
        case telegramCode::fwVersion:
            return {6, false, true};  // 01, command | 0x80, four value bytes
        case telegramCode::readMemory:
            if (length >= 5)
                return {5 + std::size_t{telegram[4]}, false, true};  // 01 82, address, length, data
            break;
        case telegramCode::writeMemory:
            if (length >= 5)
                return {3 + std::size_t{telegram[4]}, false, true};  // address, length, data echo
            break;
        case telegramCode::deviceName:
            return {2, true, false};  // 01 97, then the name, without length or end mark
        case telegramCode::writeDeviceName: {
            // 01 98 and the name as stored, which is the name sent without its closing 00.
            const bool closed = length > 2 && telegram[length - 1] == 0x00;
            return {static_cast<std::size_t>(length) - (closed ? 1 : 0), false, true};
        }
        default:
            break;
    }
    return {1, false, false};
}

// True when bytes wait on the connection although no telegram asked for them: the tail of a reply
// longer than it should have been.
bool bytesWaiting(int socket) {
    std::uint8_t stray[64];
    return receiveWithin(socket, stray, sizeof stray, nullptr, std::chrono::milliseconds(0)) > 0;
}

}  // namespace

TcpHandler::TcpHandler(const std::string& address, std::int32_t port) {
    statusCode = 0;
    socket = openTcpSocket();
    if (!socket.valid()) {
        writeDiagnostic(DiagnosticStream::standardError, "Error creating socket");
        statusCode = 1;
    }
    if (!connectTcpSocket(socket.get(), address, port, connectTimeout)) {
        writeDiagnostic(DiagnosticStream::standardError, "Error connecting to server");
        socket.close();
        statusCode = 1;
    }
}

std::int32_t TcpHandler::status() const { return statusCode; }

std::int32_t TcpHandler::transact(const std::uint8_t* telegram, std::int32_t length, std::uint8_t* reply) {
    if (reply != nullptr) {
        replyWhole = false;
        replyFault = 0;
    }
    if (!socket.valid()) {
        if (reply != nullptr) writeDiagnostic(DiagnosticStream::standardError, "Connection closed by server");
        return 0;
    }
    // Bytes left over from an earlier reply would be taken for this telegram's reply.
    if (reply != nullptr && bytesWaiting(socket.get())) {
        replyFault = overlongReply;
        return giveUp("Reply too long: bytes after the last reply");
    }
    sendOnce(socket.get(), telegram, static_cast<std::size_t>(std::max<std::int32_t>(length, 0)));
    // Without a reply buffer nothing is received: a reply sent anyway waits for the next receive.
    if (reply == nullptr) return 0;

    // TCP may cut a reply into pieces anywhere: it is taken across as many receives as it needs. One
    // byte of room beyond the buffer tells a reply that fills it from one that overflows it.
    const ReplyShape shape = replyShape(telegram, length);
    std::uint8_t received[replyBufferSize + 1];
    const std::size_t count =
        receiveReply(socket.get(), received, sizeof received, shape.whole,
                     shape.open ? nameReplyQuiet : std::chrono::milliseconds(0), replyTimeout);
    if (count == 0) return giveUp("Connection closed by server");
    if (count < shape.whole) {
        // The rest may still come and would be taken for the next reply: the connection is given up.
        replyFault = incompleteReply;
        return giveUp("Reply incomplete: " + std::to_string(count) + " of " + std::to_string(shape.whole) +
                      " bytes");
    }
    if (count > static_cast<std::size_t>(replyBufferSize) || (shape.exact && count > shape.whole)) {
        // Its tail would be read as the next telegram's reply.
        replyFault = overlongReply;
        const std::size_t limit = shape.exact ? shape.whole : static_cast<std::size_t>(replyBufferSize);
        return giveUp("Reply too long: more than " + std::to_string(limit) + " bytes");
    }
    std::copy_n(received, count, reply);
    replyWhole = true;
    return static_cast<std::int32_t>(count);
}

std::int32_t TcpHandler::giveUp(const std::string& diagnostic) {
    writeDiagnostic(DiagnosticStream::standardError, diagnostic);
    socket.close();
    return 0;
}

bool TcpHandler::lastReplyWhole() const { return replyWhole; }

std::int32_t TcpHandler::sendCommand(std::uint8_t command, const std::uint8_t* payload,
                                     std::uint8_t payloadLength, std::uint8_t* reply) {
    std::uint8_t telegram[2 + 255];
    telegram[0] = telegramCode::start;
    telegram[1] = command;
    std::int32_t length = 2;
    if (payload != nullptr && payloadLength > 0) {
        std::memcpy(telegram + 2, payload, payloadLength);
        length += payloadLength;
    }
    return transact(telegram, length, reply);
}

std::int32_t TcpHandler::writeMemory(std::int32_t address, const std::uint8_t* data, std::uint8_t length) {
    if (length > maxWriteLength || address < 0) return -1;
    std::uint8_t payload[3 + maxWriteLength];
    payload[0] = static_cast<std::uint8_t>(highByte(address));
    payload[1] = static_cast<std::uint8_t>(lowByte(address));
    payload[2] = length;
    if (length > 0) std::memcpy(payload + 3, data, length);

    std::uint8_t reply[replyBufferSize] = {};
    const std::int32_t received =
        sendCommand(telegramCode::writeMemory, payload, static_cast<std::uint8_t>(length + 3), reply);
    if (received == 0 && replyFault != 0) return replyFault;
    if (received != length + 3) return -2;
    ByteReader echo(reply, static_cast<std::size_t>(received));
    // The telegram carries only address bits 0-15; an address beyond them can never be confirmed.
    if (echo.u16be() != address) return -5;
    echo.skip(1);  // length
    const auto echoed = echo.span(length);
    if (!echo.ok() || !std::equal(echoed.begin(), echoed.end(), data)) return -5;
    return 0;
}

std::int32_t TcpHandler::readMemory(std::int32_t address, std::uint8_t* output, std::uint8_t length) {
    if (address < 0) return -1;
    const std::uint8_t payload[3] = {static_cast<std::uint8_t>(highByte(address)),
                                     static_cast<std::uint8_t>(lowByte(address)), length};
    std::uint8_t reply[replyBufferSize] = {};
    const std::int32_t received = sendCommand(telegramCode::readMemory, payload, sizeof payload, reply);
    if (received == 0) return replyFault != 0 ? replyFault : -2;
    // A whole reply holds 01 82, the address echo, the length and every data byte asked for.
    ByteReader answer(reply, static_cast<std::size_t>(received));
    answer.skip(2);
    if (answer.u16be() != address) return -5;
    answer.skip(1);
    const auto copied = static_cast<std::size_t>(std::min<std::int32_t>(length, maxReadCopy));
    if (!answer.bytes(output, copied)) return -2;
    return 0;
}

std::vector<std::uint8_t> TcpHandler::dumpErrorLog() {
    sendCommand(telegramCode::dumpBegin, nullptr, 0, nullptr);
    lastDumpFailure = {};
    std::vector<std::uint8_t> buffer(errorLogSize, 0);
    for (std::int32_t offset = 0; offset < errorLogSize; offset += dumpChunk) {
        std::uint8_t chunk[dumpChunk] = {};
        const std::int32_t result = readMemory(errorLogAddress + offset, chunk, dumpChunk);
        if (result != 0) {
            lastDumpFailure = {errorLogAddress + offset, result};
            break;
        }
        const std::int32_t fits = std::min(dumpChunk, errorLogSize - offset);
        std::copy_n(chunk, fits, buffer.begin() + offset);
    }
    sendCommand(telegramCode::dumpEnd, nullptr, 0, nullptr);
    // A log with a gap would be decoded as if the sensor had written it: none of it is kept, and the
    // file of an earlier dump goes, so that it cannot pass for this one.
    if (lastDumpFailure.result != 0) {
        discardDumpFile();
        return {};
    }

    writeOwnFile(dumpFileName, buffer.data(), buffer.size());
    return buffer;
}

void TcpHandler::discardDumpFile() { removeFile(dumpFileName); }

TcpHandler::DumpFailure TcpHandler::dumpFailure() const { return lastDumpFailure; }

std::int32_t TcpHandler::command17() {
    sendCommand(telegramCode::loader, nullptr, 0, nullptr);
    return 1;
}

std::int32_t TcpHandler::unlockWrite() {
    return writeMemory(0, writeGuard.data(), static_cast<std::uint8_t>(writeGuard.size()));
}
