#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <cerrno>
#include <chrono>
#include <cstdint>
#include <optional>
#include <string>

#include "net/Platform.h"
#include "tests/ParamName.h"

namespace {

using namespace std::chrono_literals;

std::uint32_t ipOf(std::uint32_t a, std::uint32_t b, std::uint32_t c, std::uint32_t d) {
    return a | b << 8 | c << 16 | d << 24;
}

struct AddressText {
    const char* text;
    std::optional<std::uint32_t> value;
};

// The text is printed in quotes so that the empty case shows as "" in test names and failures.
void PrintTo(const AddressText& c, std::ostream* out) { *out << '"' << c.text << '"'; }

class ParseIpv4 : public testing::TestWithParam<AddressText> {};

TEST_P(ParseIpv4, ReadsTheClassicFormsAndNothingElse) { EXPECT_EQ(parseIpv4(GetParam().text), GetParam().value); }

// A malformed text is no address at all: never the broadcast address that the old conversion made of it.
INSTANTIATE_TEST_SUITE_P(
    Texts, ParseIpv4,
    testing::Values(AddressText{"192.168.0.10", ipOf(192, 168, 0, 10)},
                    AddressText{"255.255.255.255", ipOf(255, 255, 255, 255)},
                    AddressText{"10.1", ipOf(10, 0, 0, 1)},  // shorthand: the last part fills the rest
                    AddressText{"", std::nullopt}, AddressText{"256.1.1.1", std::nullopt},
                    AddressText{"1.2.3.4x", std::nullopt}, AddressText{"1.2.3.4.5", std::nullopt},
                    AddressText{"a.b.c.d", std::nullopt}, AddressText{"-1.2.3.4", std::nullopt}),
    PrintedParamName());

TEST(InterfaceHoldingAddress, NamesTheLoopbackAndNothingForAForeignAddress) {
    EXPECT_EQ(interfaceHoldingAddress(ipOf(127, 0, 0, 1)), "lo");
    EXPECT_EQ(interfaceHoldingAddress(ipOf(192, 0, 2, 1)), "");  // documentation range: nobody's
}

// Binding to port 0 lets the system pick a free port. getsockname then reads back the chosen port,
// converted to host order, so the tests can address this socket and compare senders.
Socket boundOnLoopback(UdpEndpoint& local) {
    Socket socket = openUdpSocket();
    EXPECT_TRUE(socket.valid());
    EXPECT_TRUE(bindIpv4(socket.get(), UdpEndpoint{ipOf(127, 0, 0, 1), 0}));
    sockaddr_in bound{};
    socklen_t length = sizeof bound;
    EXPECT_EQ(::getsockname(socket.get(), reinterpret_cast<sockaddr*>(&bound), &length), 0);
    local = UdpEndpoint{bound.sin_addr.s_addr, ntohs(bound.sin_port)};
    return socket;
}

TEST(ReceiveWithin, TakesAQueuedDatagramAndTellsItsSender) {
    UdpEndpoint receiverAddress, senderAddress;
    Socket receiver = boundOnLoopback(receiverAddress);
    Socket sender = boundOnLoopback(senderAddress);
    const std::uint8_t datagram[] = {1, 2, 3, 4, 5};
    ASSERT_TRUE(sendDatagram(sender.get(), datagram, sizeof datagram, receiverAddress));

    std::uint8_t buffer[3] = {};
    UdpEndpoint from;
    // Larger than the buffer: cut to the buffer, never written past it.
    EXPECT_EQ(receiveWithin(receiver.get(), buffer, sizeof buffer, &from, 5s), 3);
    EXPECT_EQ(buffer[0], 1);
    EXPECT_EQ(buffer[2], 3);
    EXPECT_EQ(from, senderAddress);
}

// The 50 ms bound must pass in full, and then the call must fail with EAGAIN. The 5 s ceiling only
// catches a wait that ignores the bound.
TEST(ReceiveWithin, GivesUpAtItsBoundWhenNothingComes) {
    UdpEndpoint local;
    Socket receiver = boundOnLoopback(local);
    std::uint8_t buffer[8];
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(receiveWithin(receiver.get(), buffer, sizeof buffer, nullptr, 50ms), -1);
    EXPECT_EQ(errno, EAGAIN);
    const auto waited = std::chrono::steady_clock::now() - start;
    EXPECT_GE(waited, 50ms);
    EXPECT_LT(waited, 5s);

    // The default Socket's descriptor makes the receive fail at once with EBADF, without waiting.
    Socket closed;
    EXPECT_EQ(receiveWithin(closed.get(), buffer, sizeof buffer, nullptr, 50ms), -1);
    EXPECT_EQ(errno, EBADF);
}

}  // namespace
