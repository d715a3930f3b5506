/*
 * Tests the node datagram builder and the parser of node answers. A helper builds the raw IPv4 and
 * UDP packets that a raw socket delivers, with a chosen source port, options and protocol. Answers
 * must give their MAC even when IP options come before it. Each malformed or foreign packet in the
 * parameterised table must give nothing, and it is checked on an exact-size copy.
 */
#include <gtest/gtest.h>

#include <vector>

#include "net/NodeDatagram.h"

namespace {

// An IPv4 packet as the raw socket delivers it: header (with `optionWords` words of options), UDP
// header from `sourcePort`, then the payload.
std::vector<std::uint8_t> packet(std::uint16_t sourcePort, const std::vector<std::uint8_t>& payload,
                                 int optionWords = 0, std::uint8_t protocol = 17) {
    std::vector<std::uint8_t> bytes(static_cast<std::size_t>(20 + 4 * optionWords), 0);
    // The low nibble is the header length in 32-bit words, 5 plus the options. For example, 3
    // option words give 0x48 and a 32-byte header, and that header length is how the parser finds
    // the UDP header. The nibble tops out at 15, so at most 10 option words fit.
    bytes[0] = static_cast<std::uint8_t>(0x40 | (5 + optionWords));  // version 4, header length
    bytes[9] = protocol;
    for (int i = 0; i < 4 * optionWords; ++i) bytes[static_cast<std::size_t>(20 + i)] = 0x01;  // NOP options
    // The UDP header holds the source port big-endian, then the destination port, then a length
    // whose high byte stays zero, then a zero checksum. Because of that length byte, payloads must
    // stay under 248 bytes.
    const std::uint8_t udp[8] = {static_cast<std::uint8_t>(sourcePort >> 8),
                                 static_cast<std::uint8_t>(sourcePort),
                                 0x14,
                                 0x16,
                                 0,
                                 static_cast<std::uint8_t>(8 + payload.size()),
                                 0,
                                 0};
    bytes.insert(bytes.end(), udp, udp + 8);
    bytes.insert(bytes.end(), payload.begin(), payload.end());
    return bytes;
}

const std::vector<std::uint8_t> answer = {2,    10,   0, 0, 5, 0x00, 0x1A, 0x2B, 0x3C,
                                          0x4D, 0x5E, 0, 0, 0, 0,    0,    0,    0};

// The address given is not copied into a search datagram, which is why searchPayload can pass
// null.
TEST(NodeDatagram, SearchIsTypeOneAndZeros) {
    const std::uint8_t ip[4] = {10, 0, 0, 5};
    const NodeDatagram search = buildNodeDatagram(nodeSearchType, ip, nullptr);
    EXPECT_EQ(search, (NodeDatagram{1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(NodeDatagram, AssignmentCarriesAddressThenMac) {
    const std::uint8_t ip[4] = {192, 168, 0, 11};
    const std::uint8_t mac[6] = {0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E};
    EXPECT_EQ(buildNodeDatagram(nodeAssignType, ip, mac),
              (NodeDatagram{2, 192, 168, 0, 11, 0x00, 0x1A, 0x2B, 0x3C, 0x4D, 0x5E, 0, 0, 0, 0, 0, 0, 0}));
}

TEST(NodeAnswer, TakesTheMacOfAnAnswerFromPort5142) {
    const auto bytes = packet(5142, answer);
    const auto mac = nodeAnswerMac(bytes.data(), bytes.size());
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->text, "00:1A:2B:3C:4D:5E");
}

TEST(NodeAnswer, FindsTheUdpHeaderBehindIpOptions) {
    const auto bytes = packet(5142, answer, 3);
    const auto mac = nodeAnswerMac(bytes.data(), bytes.size());
    ASSERT_TRUE(mac);
    EXPECT_EQ(mac->text, "00:1A:2B:3C:4D:5E");
}

struct RejectCase {
    const char* name;
    std::vector<std::uint8_t> bytes;
};

void PrintTo(const RejectCase& c, std::ostream* out) { *out << c.name; }

class NodeAnswerRejectTest : public testing::TestWithParam<RejectCase> {};

TEST_P(NodeAnswerRejectTest, IsNoAnswer) {
    const auto& bytes = GetParam().bytes;
    // An exact-size copy, so that a read past the end shows under the address sanitizer.
    std::vector<std::uint8_t> exact(bytes.begin(), bytes.end());
    EXPECT_FALSE(nodeAnswerMac(exact.data(), exact.size()));
}

std::vector<std::uint8_t> searchPayload() {
    const NodeDatagram search = buildNodeDatagram(nodeSearchType, nullptr, nullptr);
    return {search.begin(), search.end()};
}

std::vector<std::uint8_t> truncated(std::vector<std::uint8_t> bytes, std::size_t size) {
    bytes.resize(size);
    return bytes;
}

std::vector<std::uint8_t> withHeaderLength(std::vector<std::uint8_t> bytes, std::uint8_t words) {
    bytes[0] = static_cast<std::uint8_t>(0x40 | words);
    return bytes;
}

// These sizes trace from the 46-byte answer packet (20 + 8 + 18), whose MAC sits at bytes 33 to
// 38. Cut at 38, it lacks the last MAC byte. With 10 option words the header is 60 bytes, so 78
// bytes leave only 10 of the 11 payload bytes the MAC needs. A header length of 4 words is below
// the 20-byte minimum, and 15 words claim 60 bytes of a 40-byte packet.
INSTANTIATE_TEST_SUITE_P(
    Packets, NodeAnswerRejectTest,
    testing::Values(
        RejectCase{"Empty", {}}, RejectCase{"HeaderOnly", truncated(packet(5142, answer), 20)},
        RejectCase{"MacCutShort", truncated(packet(5142, answer), 38)},
        RejectCase{"OptionsPushTheMacPastTheEnd", truncated(packet(5142, answer, 10), 60 + 8 + 10)},
        RejectCase{"SearchDatagram", packet(5142, searchPayload())},
        RejectCase{"OtherSourcePort", packet(5143, answer)},
        RejectCase{"WakeDatagram", packet(40000, std::vector<std::uint8_t>(37, 'H'))},
        RejectCase{"HeaderLengthBelowMinimum", withHeaderLength(packet(5142, answer), 4)},
        RejectCase{"HeaderLengthPastTheEnd", withHeaderLength(truncated(packet(5142, answer), 40), 15)}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(NodeAnswer, ProtocolAndDestinationPortAreNotLookedAt) {
    auto bytes = packet(5142, answer, 0, 6);
    // Byte 22 is the first destination-port byte: it follows the 20 header bytes and the 2-byte
    // source port.
    bytes[22] = 0x12;  // destination port
    EXPECT_TRUE(nodeAnswerMac(bytes.data(), bytes.size()));
}

}  // namespace
