#include "net/TcpHandler.h"

#include <algorithm>
#include <array>
#include <cstdio>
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

// What the reply to a telegram must look like before any of it is used: the bytes it begins with and
// how long it is, known from the telegram's command, address and length.
struct ReplyLayout {
    struct Lead {
        std::uint8_t value;
        bool addressEcho;  // a mismatch here means another address; elsewhere, not this telegram's reply
    };
    static constexpr std::size_t maxLead = 5;  // 01 82 or 01 83, address, length
    std::array<Lead, maxLead> lead{};
    std::size_t leadLength = 0;
    std::size_t whole = 1;  // bytes without which the reply is incomplete
    bool open = false;      // the sender alone knows where it ends: more may follow the whole part
    bool exact = false;     // the whole part is all of it: a byte more means the sensor is out of step

    void expect(std::uint8_t value, bool addressEcho = false) { lead[leadLength++] = {value, addressEcho}; }
    void expectAddress(const std::uint8_t* telegram) {
        expect(telegram[2], true);
        expect(telegram[3], true);
    }
};

constexpr std::uint8_t replyBit = 0x80;
constexpr std::size_t frameLength = 2;  // start byte, command echo

// The two bytes that open a reply to `command`.
void expectFrame(ReplyLayout& layout, std::uint8_t command) {
    layout.expect(telegramCode::start);
    layout.expect(static_cast<std::uint8_t>(command | replyBit));
}

std::int32_t telegramAddress(const std::uint8_t* telegram) { return telegram[2] << 8 | telegram[3]; }

// A sensor answers a memory write either with the echo alone (address, length, data) or framed by the
// two bytes 01 83 that open its other replies. The first two bytes tell them apart: the plain echo opens
// with the address, which is 01 83 only for a write at 0x0183; there the plain form is taken, since the
// sensor's documented form is the plain one and none of the tool's writes goes there.
bool framedWriteReply(std::int32_t address, const std::uint8_t* reply, std::size_t count) {
    return address != 0x0183 && count >= frameLength && reply[0] == telegramCode::start &&
           reply[1] == (telegramCode::writeMemory | replyBit);
}

// The layout of the reply to a telegram, as far as the `count` bytes received so far decide it (only the
// form of a write reply depends on them). A telegram of another kind is answered by whatever arrives
// first.
ReplyLayout replyLayout(const std::uint8_t* telegram, std::int32_t length, const std::uint8_t* received,
                        std::size_t count) {
    ReplyLayout layout;
    if (length < 2 || telegram[0] != telegramCode::start) return layout;
    const std::uint8_t command = telegram[1];
    layout.exact = true;
    switch (command) {
        case telegramCode::uid:
        case telegramCode::fwVersion:
            expectFrame(layout, command);
            layout.whole = frameLength + 4;
            return layout;
        case telegramCode::readMemory:
            if (length < 5) break;
            expectFrame(layout, command);
            layout.expectAddress(telegram);
            layout.expect(telegram[4]);
            layout.whole = layout.leadLength + telegram[4];
            return layout;
        case telegramCode::writeMemory:
            if (length < 5) break;
            if (count < frameLength) {
                layout.whole = frameLength;  // enough to tell the form
                return layout;
            }
            if (framedWriteReply(telegramAddress(telegram), received, count)) expectFrame(layout, command);
            layout.expectAddress(telegram);
            layout.expect(telegram[4]);
            layout.whole = layout.leadLength + telegram[4];
            return layout;
        case telegramCode::deviceName:
            expectFrame(layout, command);
            layout.whole = frameLength;
            layout.open = true;  // the name follows without length or end mark
            layout.exact = false;
            return layout;
        case telegramCode::writeDeviceName: {
            // 01 98 and the name as stored, which is the name sent without its closing 00.
            expectFrame(layout, command);
            const bool closed = length > 2 && telegram[length - 1] == 0x00;
            layout.whole = static_cast<std::size_t>(length) - (closed ? 1 : 0);
            return layout;
        }
        default:
            break;
    }
    return ReplyLayout{};
}

enum class LeadCheck { matches, notThisReply, otherAddress };

// Compares the lead bytes that came with the layout. Bytes that are not this telegram's reply outrank an
// address echo that differs: a stray byte ahead of a plain write echo first meets an address byte.
LeadCheck checkLead(const ReplyLayout& layout, const std::uint8_t* received, std::size_t count) {
    const std::size_t checked = std::min(count, layout.leadLength);
    bool otherAddress = false;
    for (std::size_t i = 0; i < checked; ++i) {
        if (received[i] == layout.lead[i].value) continue;
        if (!layout.lead[i].addressEcho) return LeadCheck::notThisReply;
        otherAddress = true;
    }
    return otherAddress ? LeadCheck::otherAddress : LeadCheck::matches;
}

std::string hexBytes(const std::uint8_t* bytes, std::size_t count) {
    std::string text;
    char digits[4];
    for (std::size_t i = 0; i < count; ++i) {
        std::snprintf(digits, sizeof digits, i == 0 ? "%02x" : " %02x", bytes[i]);
        text += digits;
    }
    return text;
}

std::string leadText(const ReplyLayout& layout) {
    std::uint8_t bytes[ReplyLayout::maxLead];
    for (std::size_t i = 0; i < layout.leadLength; ++i) bytes[i] = layout.lead[i].value;
    return hexBytes(bytes, layout.leadLength);
}

// True when bytes wait on the connection although no telegram asked for them: the tail of a reply
// longer than it should have been.
bool bytesWaiting(int socket) {
    std::uint8_t stray[64];
    return receiveWithin(socket, stray, sizeof stray, nullptr, std::chrono::milliseconds(0)) > 0;
}

}  // namespace

TcpHandler::TcpHandler(const std::string& address, std::int32_t port, std::chrono::milliseconds replyBound)
    : replyBound(replyBound) {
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

    // TCP may cut a reply into pieces anywhere: it is taken across as many receives as it needs, and
    // ends at once when its first bytes show that it is not this telegram's. One byte of room beyond
    // the buffer tells a reply that fills it from one that overflows it.
    std::uint8_t received[replyBufferSize + 1];
    const ReplyLength wholeLength = [&](const std::uint8_t* bytes, std::size_t count) -> std::size_t {
        const ReplyLayout layout = replyLayout(telegram, length, bytes, count);
        return checkLead(layout, bytes, count) == LeadCheck::notThisReply ? 0 : layout.whole;
    };
    const bool open = replyLayout(telegram, length, nullptr, 0).open;
    const std::size_t count = receiveReply(socket.get(), received, sizeof received, wholeLength,
                                           open ? nameReplyQuiet : std::chrono::milliseconds(0), replyBound);
    if (count == 0) return giveUp("Connection closed by server");

    // Nothing of a reply is used before it is known to be this telegram's, whole and no longer.
    const ReplyLayout layout = replyLayout(telegram, length, received, count);
    const LeadCheck lead = checkLead(layout, received, count);
    if (lead == LeadCheck::notThisReply) {
        // Bytes of another reply (the late tail of the one before) or an answer to another command.
        replyFault = overlongReply;
        return giveUp("Reply out of step: " + hexBytes(received, std::min(count, layout.leadLength)) +
                      " where " + leadText(layout) + " was due");
    }
    if (count < layout.whole) {
        // The rest may still come and would be taken for the next reply: the connection is given up.
        replyFault = incompleteReply;
        return giveUp("Reply incomplete: " + std::to_string(count) + " of " + std::to_string(layout.whole) +
                      " bytes");
    }
    if (count > static_cast<std::size_t>(replyBufferSize) || (layout.exact && count > layout.whole)) {
        // Its tail would be read as the next telegram's reply.
        replyFault = overlongReply;
        const std::size_t limit = layout.exact ? layout.whole : static_cast<std::size_t>(replyBufferSize);
        return giveUp("Reply too long: more than " + std::to_string(limit) + " bytes");
    }
    if (lead == LeadCheck::otherAddress) {
        replyFault = echoDiffers;
        return giveUp("Reply for another address: " + hexBytes(received, layout.leadLength) + " where " +
                      leadText(layout) + " was due");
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
    if (received == 0) return replyFault != 0 ? replyFault : -2;
    // The telegram carries only address bits 0-15; an address beyond them can never be confirmed.
    if (address > 0xFFFF) return echoDiffers;
    // The address and length echo were checked with the reply; the data echo follows them.
    ByteReader echo(reply, static_cast<std::size_t>(received));
    echo.skip((framedWriteReply(address, reply, static_cast<std::size_t>(received)) ? 2 : 0) + 3);
    const auto echoed = echo.span(length);
    if (!echo.ok() || !std::equal(echoed.begin(), echoed.end(), data)) return echoDiffers;
    return 0;
}

std::int32_t TcpHandler::readMemory(std::int32_t address, std::uint8_t* output, std::uint8_t length) {
    if (address < 0) return -1;
    const std::uint8_t payload[3] = {static_cast<std::uint8_t>(highByte(address)),
                                     static_cast<std::uint8_t>(lowByte(address)), length};
    std::uint8_t reply[replyBufferSize] = {};
    const std::int32_t received = sendCommand(telegramCode::readMemory, payload, sizeof payload, reply);
    if (received == 0) return replyFault != 0 ? replyFault : -2;
    if (address > 0xFFFF) return echoDiffers;
    // A reply is only taken whole, with 01 82, the address and the length asked for: the data follow.
    ByteReader answer(reply, static_cast<std::size_t>(received));
    answer.skip(5);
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
