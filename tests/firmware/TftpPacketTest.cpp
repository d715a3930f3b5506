// TFTP packet parsing of short and unterminated datagrams, and the fixed-size ERROR packet.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "firmware/TftpPacket.h"

namespace {
// Copies each char as a byte. The strings in these tests are built with explicit lengths, so
// embedded NULs stay in.
std::vector<std::uint8_t> bytes(const std::string& text) {
    return std::vector<std::uint8_t>(text.begin(), text.end());
}
}  // namespace

struct RequestCase {
    const char* name;
    std::string datagram;
    std::uint16_t opcode;
    std::string fileName;
    std::string mode;
};

void PrintTo(const RequestCase& c, std::ostream* out) { *out << c.name; }

class ParseRequest : public ::testing::TestWithParam<RequestCase> {};

// The opcode is kept in network byte order, and fromNetwork16 turns it back. The name and mode
// must be read only within the given length, so none of the cases ends in a sentinel.
TEST_P(ParseRequest, ReadsNameAndModeWithinTheDatagram) {
    const auto& param = GetParam();
    const auto datagram = bytes(param.datagram);
    const TftpRequest request = parseRequest(datagram.data(), datagram.size());
    EXPECT_EQ(fromNetwork16(request.opcode), param.opcode);
    EXPECT_EQ(request.fileName, param.fileName);
    EXPECT_EQ(request.mode, param.mode);
}

// An unterminated mode runs to the datagram's end, and a name with no terminator leaves the mode
// empty. In "OneByte" the single byte 1 fills the opcode's high byte and the missing low byte
// reads 0, which gives 0x0100.
INSTANTIATE_TEST_SUITE_P(
    Datagrams, ParseRequest,
    ::testing::Values(RequestCase{"Complete", std::string("\0\1boot.a51\0octet\0", 17), 1, "boot.a51",
                                  "octet"},
                      RequestCase{"ModeUnterminated", std::string("\0\1f\0netascii", 12), 1, "f", "netascii"},
                      RequestCase{"NameUnterminated", std::string("\0\2name", 6), 2, "name", ""},
                      RequestCase{"OpcodeOnly", std::string("\0\1", 2), 1, "", ""},
                      RequestCase{"OneByte", std::string("\1", 1), 0x0100, "", ""},
                      RequestCase{"Empty", std::string(), 0, "", ""}),
    [](const auto& info) { return std::string(info.param.name); });

// The block bytes 1, 2 give 0x0102. With only the high byte present, the result is 0x0100.
TEST(TftpPacket, ReadsAckAndErrorFieldsBigEndian) {
    const auto ack = bytes(std::string("\0\4\1\2", 4));
    EXPECT_EQ(readOpcode(ack.data(), ack.size()), 4);
    EXPECT_EQ(fromNetwork16(parseAck(ack.data(), ack.size()).block), 0x0102);
    // Bytes a short datagram did not carry read as zero.
    const auto shortAck = bytes(std::string("\0\4\1", 3));
    EXPECT_EQ(fromNetwork16(parseAck(shortAck.data(), shortAck.size()).block), 0x0100);
    const auto opcodeOnly = bytes(std::string("\0\4", 2));
    EXPECT_EQ(parseAck(opcodeOnly.data(), opcodeOnly.size()).block, 0);

    // Code bytes 0, 1 give code 1, and the message is everything after the code.
    const auto error = bytes(std::string("\0\5\0\1no room", 11));
    const TftpError parsed = parseError(error.data(), error.size());
    EXPECT_EQ(fromNetwork16(parsed.code), 1);
    EXPECT_EQ(parsed.message, "no room");
}

// A 200-character message is cut so that the packet is exactly 100 bytes. The last message byte
// sits at 4 + maxErrorMessage - 1, and byte 99 stays 0 as the terminator.
TEST(TftpPacket, WritesErrorsAsHundredBytesWithRoomForTheTerminatingZero) {
    TftpError error;
    error.opcode = toNetwork16(tftp::opError);
    error.message = std::string(200, 'x');
    std::uint8_t packet[tftp::errorPacketSize] = {};
    EXPECT_EQ(encodeError(error, packet), 100u);
    EXPECT_EQ(packet[1], 5);
    EXPECT_EQ(packet[4 + tftp::maxErrorMessage - 1], 'x');
    EXPECT_EQ(packet[99], 0);
}
