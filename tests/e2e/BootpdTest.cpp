// The one-shot BOOTP responder on the host side of the test bed, spoken to by a hand-made client in
// the sensor namespace that broadcasts from 0.0.0.0:68 as a loader does.
#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <fstream>
#include <functional>
#include <future>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "firmware/BootHandOver.h"
#include "firmware/Bootpd.h"
#include "net/platform/UdpSocket.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {
using namespace std::chrono_literals;

const std::uint8_t expectedMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5e};
const std::uint8_t otherMac[6] = {0x00, 0x1a, 0x2b, 0x3c, 0x4d, 0x5f};

// A BOOTREQUEST of `length` bytes whose every byte past chaddr is its offset's low byte, so that the
// reply shows which bytes came back as received.
std::vector<std::uint8_t> bootRequest(const std::uint8_t* mac, std::size_t length = 300,
                                      std::uint8_t op = 1) {
    std::vector<std::uint8_t> request(length);
    for (std::size_t i = 0; i < length; ++i) request[i] = static_cast<std::uint8_t>(i * 7 + 3);
    request[0] = op;
    for (std::size_t i = 0; i < 6 && 28 + i < length; ++i) request[28 + i] = mac[i];
    return request;
}

struct Received {
    std::vector<std::uint8_t> bytes;
    UdpEndpoint from;
};

class BootpdTest : public NetnsTestBed {
  protected:
    // True once a UDP socket of the host namespace (this thread's) is bound to port 67; false when the
    // responder returned first or after a generous bound.
    static bool waitForPort67(std::future<Bootpd::Result>& result) {
        const auto end = std::chrono::steady_clock::now() + 10s;
        while (std::chrono::steady_clock::now() < end) {
            std::ifstream table("/proc/thread-self/net/udp");
            for (std::string line; std::getline(table, line);) {
                // "sl local_address rem_address ...", the address as hex "0100070A:0043".
                std::istringstream fields(line);
                std::string slot, local;
                fields >> slot >> local;
                if (local.size() > 5 && local.compare(local.size() - 5, 5, ":0043") == 0) return true;
            }
            if (result.wait_for(2ms) == std::future_status::ready) return false;
        }
        return false;
    }

    // Starts the responder on a thread of the host namespace.
    std::future<Bootpd::Result> startResponder(std::string mac, std::chrono::milliseconds timeout = 10s,
                                               BootHandOver* handOver = nullptr,
                                               std::function<void()> whenReady = {}) {
        auto bootpd = std::make_shared<Bootpd>();
        bootpd->m_handOver = handOver;
        bootpd->m_broadcastIp = "255.255.255.255";
        bootpd->m_interfaceIp = bed().hostIp;
        bootpd->m_targetIp = bed().subnet + ".77";
        bootpd->m_targetMac = std::move(mac);
        auto result = std::async(std::launch::async, [bootpd, timeout, whenReady = std::move(whenReady)] {
            return bootpd->run(timeout, whenReady);
        });
        // A request sent before the responder's socket is bound would be lost.
        EXPECT_TRUE(waitForPort67(result)) << "the responder never bound port 67";
        return result;
    }

    // Sends the requests from 0.0.0.0:68 on the sensor's interface, one after another, and collects
    // what comes back to port 68 within `wait`.
    std::vector<Received> exchange(const std::vector<std::vector<std::uint8_t>>& requests,
                                   std::chrono::milliseconds wait = 1s) {
        std::vector<Received> replies;
        bed().runInSensor([&] {
            UdpSocket client;
            client.setReuseAddress();
            client.setBroadcast();
            ASSERT_TRUE(client.bindToDevice(bed().sensorIf));
            ASSERT_TRUE(client.bind(UdpEndpoint{0, 68}));
            for (const auto& request : requests)
                client.sendTo(request.data(), request.size(),
                              UdpEndpoint{ipv4FromText("255.255.255.255"), 67});
            const auto end = std::chrono::steady_clock::now() + wait;
            for (;;) {
                const auto left =
                    std::chrono::ceil<std::chrono::milliseconds>(end - std::chrono::steady_clock::now());
                if (left.count() <= 0) break;
                Received reply;
                reply.bytes.resize(1500);
                const auto length =
                    client.receiveFrom(reply.bytes.data(), reply.bytes.size(), reply.from, left);
                if (length < 0) break;
                reply.bytes.resize(static_cast<std::size_t>(length));
                replies.push_back(reply);
            }
        });
        return replies;
    }
};

TEST_F(BootpdTest, AnswersTheExpectedMacWrittenInUpperCaseOnceFromPort67) {
    auto result = startResponder("00:1A:2B:3C:4D:5E");
    const auto request = bootRequest(expectedMac);
    const auto replies = exchange({request, request});
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::answered);
    ASSERT_EQ(replies.size(), 1u);
    EXPECT_EQ(replies[0].from.port, 67);
    EXPECT_EQ(replies[0].from.address, ipv4FromText(bed().hostIp));

    const auto& reply = replies[0].bytes;
    ASSERT_EQ(reply.size(), 300u);
    std::vector<std::uint8_t> expected = request;
    expected[0] = 2;
    std::fill(expected.begin() + 12, expected.begin() + 16, 0);
    const std::uint32_t yiaddr = ipv4FromText(bed().subnet + ".77");
    const std::uint32_t siaddr = ipv4FromText(bed().hostIp);
    std::memcpy(expected.data() + 16, &yiaddr, 4);
    std::memcpy(expected.data() + 20, &siaddr, 4);
    std::fill(expected.begin() + 108, expected.begin() + 236, 0);
    std::memcpy(expected.data() + 108, "TestFile1.a51", 13);
    EXPECT_EQ(reply, expected);
}

TEST_F(BootpdTest, IgnoresOtherMacsAndBootRepliesThenAnswersTheExpectedMac) {
    auto result = startResponder("00:1a:2b:3c:4d:5e");
    const auto replies = exchange(
        {bootRequest(otherMac), bootRequest(expectedMac, 300, 2), bootRequest(expectedMac, 31)}, 500ms);
    EXPECT_TRUE(replies.empty());
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    const auto answered = exchange({bootRequest(expectedMac)});
    ASSERT_EQ(answered.size(), 1u);
    EXPECT_EQ(answered[0].bytes[0], 2);
    EXPECT_EQ(result.get(), Bootpd::Result::answered);
}

struct LengthCase {
    std::size_t requestLength;
    const char* name;
};

void PrintTo(const LengthCase& c, std::ostream* out) { *out << c.name; }

class RequestLength : public BootpdTest, public ::testing::WithParamInterface<LengthCase> {};

// A short request comes back padded with zeros; a long one is answered from its first 300 bytes.
TEST_P(RequestLength, GivesA300ByteReply) {
    auto result = startResponder("00:1a:2b:3c:4d:5e");
    const auto request = bootRequest(expectedMac, GetParam().requestLength);
    const auto replies = exchange({request});
    ASSERT_EQ(replies.size(), 1u);
    const auto& reply = replies[0].bytes;
    ASSERT_EQ(reply.size(), 300u);
    for (std::size_t i = 236; i < 300; ++i)
        ASSERT_EQ(reply[i], i < request.size() ? request[i] : 0) << "offset " << i;
    EXPECT_EQ(result.get(), Bootpd::Result::answered);
}

INSTANTIATE_TEST_SUITE_P(Requests, RequestLength,
                         ::testing::Values(LengthCase{250, "Short"}, LengthCase{548, "DhcpSized"}),
                         [](const auto& info) { return std::string(info.param.name); });

// A reply lost on the way makes the loader ask again: with the image's hand-over the responder answers
// every repeat until the TFTP server has taken the read request.
TEST_F(BootpdTest, AnswersRepeatedRequestsUntilTheReadRequestIsTaken) {
    BootHandOver handOver;
    handOver.serverListening = true;
    auto result = startResponder("00:1a:2b:3c:4d:5e", 10s, &handOver);
    const auto request = bootRequest(expectedMac);
    // The first reply also tells that the responder is bound (asked again until then, as a loader does).
    std::size_t first = 0;
    for (int attempt = 0; attempt < 20 && first == 0; ++attempt) first = exchange({request}, 500ms).size();
    EXPECT_EQ(first, 1u);
    EXPECT_EQ(exchange({request, request}).size(), 2u);
    EXPECT_EQ(result.wait_for(0s), std::future_status::timeout);
    handOver.readRequestTaken = true;
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::answered);
}

TEST_F(BootpdTest, StopsWaitingWhenTheServerHasEndedBeforeTheSensorAsked) {
    BootHandOver handOver;
    auto result = startResponder("00:1a:2b:3c:4d:5e", 10s, &handOver);
    handOver.serverEnded = true;
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::stopped);
}

// The image's TFTP server failed to get its port: a sensor answered now would fetch whatever another
// program serves there, so even a request that comes at once is left unanswered.
TEST_F(BootpdTest, AnswersNothingWhenTheServerEndedWithoutListening) {
    BootHandOver handOver;
    std::atomic<bool> ready{false};
    auto result = startResponder("00:1a:2b:3c:4d:5e", 10s, &handOver, [&ready] { ready = true; });
    handOver.serverPortInUse = true;
    handOver.serverEnded = true;
    const auto replies = exchange({bootRequest(expectedMac)}, 500ms);
    EXPECT_TRUE(replies.empty()) << replies.size() << " replies";
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::stopped);
    EXPECT_FALSE(ready);  // nobody was told to send the sensor into its loader
}

// Requests that come before the server listens get no answer until it does; the caller learns the
// moment (to send the sensor into its loader) once, after the server listens.
TEST_F(BootpdTest, AnswersOnlyOnceTheServerListens) {
    BootHandOver handOver;
    std::atomic<bool> readyBeforeListening{false};
    std::atomic<int> readyCalls{0};
    auto result = startResponder("00:1a:2b:3c:4d:5e", 10s, &handOver, [&] {
        if (!handOver.serverListening) readyBeforeListening = true;
        ++readyCalls;
    });
    const auto request = bootRequest(expectedMac);
    EXPECT_TRUE(exchange({request, request}, 500ms).empty());
    EXPECT_EQ(readyCalls, 0);
    handOver.serverListening = true;
    const auto replies = exchange({request}, 1s);
    ASSERT_GE(replies.size(), 1u);
    for (const auto& reply : replies) EXPECT_EQ(reply.bytes[0], 2);
    handOver.readRequestTaken = true;
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::answered);
    EXPECT_FALSE(readyBeforeListening);
    EXPECT_EQ(readyCalls, 1);
}

TEST_F(BootpdTest, ReportsPort67HeldByAnotherSocketAtOnce) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bind(UdpEndpoint{0, 67}));
    auto result = startResponder("00:1a:2b:3c:4d:5e");
    ASSERT_EQ(result.wait_for(2s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::portInUse);
}

TEST_F(BootpdTest, ReturnsTimedOutWhenNoRequestComes) {
    auto result = startResponder("00:1a:2b:3c:4d:5e", 300ms);
    ASSERT_EQ(result.wait_for(3s), std::future_status::ready);
    EXPECT_EQ(result.get(), Bootpd::Result::timedOut);
}

// Needs no bed: nothing is opened.
TEST(Bootpd, FailsAtOnceWithoutAddressesOrWithAnAddressNoAdapterOwns) {
    Bootpd empty;
    EXPECT_EQ(empty.run(5s), Bootpd::Result::failed);
    Bootpd foreign;
    foreign.m_broadcastIp = "255.255.255.255";
    foreign.m_interfaceIp = "192.0.2.1";
    foreign.m_targetIp = "192.0.2.2";
    foreign.m_targetMac = "00:1a:2b:3c:4d:5e";
    EXPECT_EQ(foreign.run(5s), Bootpd::Result::failed);
}
}  // namespace
