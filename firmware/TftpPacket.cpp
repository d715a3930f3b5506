/*
 * Parses received TFTP datagrams through a ByteReader bounded by their length, and encodes
 * outgoing ones into buffers the caller has zeroed. Field values stay in network byte order in
 * both directions: rawField and putRawField copy the two bytes unchanged. Only readOpcode
 * converts, via fromNetwork16, so its result compares directly with the tftp opcode constants.
 */
#include "firmware/TftpPacket.h"

#include <algorithm>
#include <cstring>

#include "net/ByteReader.h"

namespace {
// Reads two bytes as they are stored (network order kept). Byte by byte, so that a byte the datagram
// did not carry reads as zero, as if the datagram had landed in a zeroed receive buffer.
std::uint16_t rawField(ByteReader& reader) {
    const std::uint8_t field[2] = {reader.u8(), reader.u8()};
    std::uint16_t value;
    std::memcpy(&value, field, 2);
    return value;
}

void putRawField(std::uint8_t* buffer, std::size_t offset, std::uint16_t value) {
    std::memcpy(buffer + offset, &value, 2);
}
}  // namespace

std::uint16_t toNetwork16(std::uint16_t value) {
    // The high byte comes first in memory whatever the host's order: 0x0102 becomes the bytes 01
    // 02.
    const std::uint8_t bytes[2] = {static_cast<std::uint8_t>(value >> 8), static_cast<std::uint8_t>(value)};
    std::uint16_t result;
    std::memcpy(&result, bytes, 2);
    return result;
}

std::uint16_t fromNetwork16(std::uint16_t value) {
    std::uint8_t bytes[2];
    std::memcpy(bytes, &value, 2);
    return static_cast<std::uint16_t>(bytes[0] << 8 | bytes[1]);
}

std::uint16_t readOpcode(const std::uint8_t* bytes, std::size_t length) {
    ByteReader reader(bytes, length);
    // The datagram bytes 00 01 give 1, which is tftp::opRrq.
    return fromNetwork16(rawField(reader));
}

TftpRequest parseRequest(const std::uint8_t* bytes, std::size_t length) {
    ByteReader reader(bytes, length);
    TftpRequest request;
    request.opcode = rawField(reader);
    request.fileName = reader.text();
    request.mode = reader.text();
    return request;
}

TftpAck parseAck(const std::uint8_t* bytes, std::size_t length) {
    ByteReader reader(bytes, length);
    TftpAck ack;
    ack.opcode = rawField(reader);
    ack.block = rawField(reader);
    return ack;
}

TftpError parseError(const std::uint8_t* bytes, std::size_t length) {
    ByteReader reader(bytes, length);
    TftpError error;
    error.opcode = rawField(reader);
    error.code = rawField(reader);
    error.message = reader.text();
    return error;
}

std::size_t encodeRequest(const TftpRequest& request, std::uint8_t* buffer, std::size_t capacity) {
    // Example: "a.bin" and "octet" need 2 + 5 + 1 + 5 + 1 = 14 bytes; a result of 0 means the
    // buffer is too small and nothing was written.
    const std::size_t needed = 2 + request.fileName.size() + 1 + request.mode.size() + 1;
    if (needed > capacity) return 0;
    putRawField(buffer, 0, request.opcode);
    std::memcpy(buffer + 2, request.fileName.data(), request.fileName.size());
    // The mode starts after the file name's terminating zero, which, like the mode's own zero, is
    // left over from the zeroed buffer.
    std::memcpy(buffer + 3 + request.fileName.size(), request.mode.data(), request.mode.size());
    return needed;
}

std::size_t encodeData(const TftpData& data, std::uint8_t* buffer) {
    putRawField(buffer, 0, data.opcode);
    putRawField(buffer, 2, data.block);
    std::memcpy(buffer + 4, data.data, tftp::blockSize);
    return tftp::packetSize;
}

std::size_t encodeAck(const TftpAck& ack, std::uint8_t* buffer) {
    putRawField(buffer, 0, ack.opcode);
    putRawField(buffer, 2, ack.block);
    return 4;
}

std::size_t encodeError(const TftpError& error, std::uint8_t* buffer) {
    putRawField(buffer, 0, error.opcode);
    putRawField(buffer, 2, error.code);
    // At most 95 message bytes land at offsets 4 to 98, so byte 99 keeps the zero from the cleared
    // buffer and ends the text.
    std::memcpy(buffer + 4, error.message.data(), std::min(error.message.size(), tftp::maxErrorMessage));
    return tftp::errorPacketSize;
}

void copyPacket(const std::uint8_t* source, std::uint8_t* destination) {
    std::memcpy(destination, source, tftp::packetSize);
}

void clearBuffer(std::uint8_t* buffer, std::size_t count) { std::memset(buffer, 0, count); }
