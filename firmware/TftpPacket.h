#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

// TFTP packets as this server reads and writes them. Opcode, block number and error code hold the two
// bytes in network byte order, as on the wire; the parsers never read past the received length: a field
// byte that the datagram did not carry reads as zero, and a text that the datagram does not end with a
// zero byte ends at the end of the datagram.
namespace tftp {
inline constexpr std::uint16_t opRrq = 1;
inline constexpr std::uint16_t opWrq = 2;
inline constexpr std::uint16_t opData = 3;
inline constexpr std::uint16_t opAck = 4;
inline constexpr std::uint16_t opError = 5;
inline constexpr std::size_t blockSize = 512;
inline constexpr std::size_t packetSize = 516;  // the receive buffer and one full DATA packet
inline constexpr std::size_t errorPacketSize = 100;
inline constexpr std::size_t maxErrorMessage = errorPacketSize - 5;  // room for the terminating zero
}  // namespace tftp

struct TftpRequest {
    std::uint16_t opcode = 0;
    std::string fileName;
    std::uint8_t fileNameEnd = 0;
    std::string mode;
    std::uint8_t modeEnd = 0;
};

struct TftpData {
    std::uint16_t opcode = 0;
    std::uint16_t block = 0;
    std::uint8_t data[tftp::blockSize] = {};
};

struct TftpAck {
    std::uint16_t opcode = 0;
    std::uint16_t block = 0;
};

struct TftpError {
    std::uint16_t opcode = 0;
    std::uint16_t code = 0;
    std::string message;
    std::uint8_t messageEnd = 0;
};

// The opcode in host order.
std::uint16_t readOpcode(const std::uint8_t* bytes, std::size_t length);
TftpRequest parseRequest(const std::uint8_t* bytes, std::size_t length);
TftpAck parseAck(const std::uint8_t* bytes, std::size_t length);
TftpError parseError(const std::uint8_t* bytes, std::size_t length);

// Encoders write into a buffer that the caller has zeroed and return the bytes used.
std::size_t encodeRequest(const TftpRequest& request, std::uint8_t* buffer, std::size_t capacity);
std::size_t encodeData(const TftpData& data, std::uint8_t* buffer);  // always tftp::packetSize
std::size_t encodeAck(const TftpAck& ack, std::uint8_t* buffer);     // always 4
// Writes the error into a zeroed buffer of tftp::errorPacketSize bytes; a longer message is cut so
// that its terminating zero still fits.
std::size_t encodeError(const TftpError& error, std::uint8_t* buffer);

void copyPacket(const std::uint8_t* source, std::uint8_t* destination);  // tftp::packetSize bytes
void clearBuffer(std::uint8_t* buffer, std::size_t count);

// Big-endian helpers for the 16-bit fields.
std::uint16_t toNetwork16(std::uint16_t value);
std::uint16_t fromNetwork16(std::uint16_t value);
