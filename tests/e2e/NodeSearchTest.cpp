// Node search, address assignment and reachability probe against sensorsim across the test bed.
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "net/AdapterTable.h"
#include "net/Addresses.h"
#include "net/NodeDatagram.h"
#include "net/NodeList.h"
#include "net/NodeProbe.h"
#include "net/NodeSearch.h"
#include "net/SensorIdentity.h"
#include "net/platform/Socket.h"
#include "tests/e2e/NetnsTestBed.h"

#if defined(__SANITIZE_ADDRESS__)
#define STELVANE_TEST_ASAN 1
#elif defined(__has_feature)
#if __has_feature(address_sanitizer)
#define STELVANE_TEST_ASAN 1
#endif
#endif

namespace {

using namespace std::chrono_literals;

#ifdef STELVANE_TEST_ASAN
constexpr bool underAddressSanitizer = true;
#else
constexpr bool underAddressSanitizer = false;
#endif
using Clock = std::chrono::steady_clock;

// The tests' own readiness marker: a node answer the host sends to itself until the sniffer lists
// it, since nothing tells when the sniffer's socket is in place. Filtered out of every result.
const std::string markerMac = "02:FF:FF:FF:FF:FF";

template <typename Condition>
bool waitFor(Condition condition, std::chrono::milliseconds bound) {
    const auto deadline = Clock::now() + bound;
    while (!condition()) {
        if (Clock::now() >= deadline) return false;
        std::this_thread::sleep_for(2ms);
    }
    return true;
}

// A datagram from port 5142 of the host's own address to itself.
void sendToSelf(const std::string& hostIp, const std::uint8_t* data, std::size_t length) {
    Socket socket = openUdpSocket();
    const int on = 1;
    setsockopt(socket.get(), SOL_SOCKET, SO_REUSEADDR, &on, sizeof on);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(nodePort);
    inet_pton(AF_INET, hostIp.c_str(), &address.sin_addr);
    bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
    address.sin_port = htons(5199);
    sendto(socket.get(), data, length, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
}

std::vector<std::string> listedMacs(const NodeList& nodes) {
    std::vector<std::string> texts;
    for (const MacAddress& node : nodes.snapshot())
        if (node.text != markerMac) texts.push_back(node.text);
    return texts;
}

int foundNodeMessages(GUIProgress& progress) {
    int count = 0;
    for (int i = 0; i < progress.messageCount(); ++i) count += progress.message(i) == "found node";
    return count;
}

// A sniffer thread on the bed's host adapter (number 1: the loopback is not listed), stopped the way
// the window stops it: running cleared, then the wake datagram.
class Sniffer {
  public:
    Sniffer(const std::string& hostIp, const std::string& adapterNumber = "1") : hostIp(hostIp) {
        progress.running = true;
        thread = std::thread(sniffNodes, adapterNumber, &progress, &nodes);
    }
    ~Sniffer() { stop(); }

    bool waitUntilSniffing() {
        const std::array<std::uint8_t, 6> marker = stringToMac(markerMac);
        const NodeDatagram answer = buildNodeDatagram(nodeAssignType, nullptr, marker.data());
        return waitFor(
            [&] {
                sendToSelf(hostIp, answer.data(), answer.size());
                return waitFor([&] { return nodes.size() > 0; }, 20ms);
            },
            3s);
    }

    // Stops with the wake datagram; the time until the thread has ended.
    std::chrono::milliseconds stop() {
        if (!thread.joinable()) return 0ms;
        progress.running = false;
        const auto start = Clock::now();
        sendUdpTestMessage(hostIp);
        thread.join();
        return std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - start);
    }

    std::string hostIp;
    GUIProgress progress;
    NodeList nodes;
    std::thread thread;
};

class NodeSearchTest : public NetnsTestBed {};

class FactoryNewNodeTest : public NetnsTestBed {
  protected:
    FactoryNewNodeTest() { options.sensorAddress = false; }
};

TEST_F(NodeSearchTest, SearchListsTheNodeMacAsText) {
    auto sim = bed().startSensorSim({"--mac", "00:1a:2b:3c:4d:5e"});
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    sendSearchBroadcast(stringToIp(bed().hostIp));
    ASSERT_TRUE(waitFor([&] { return listedMacs(sniffer.nodes).size() == 1; }, 2s));
    sniffer.stop();
    EXPECT_EQ(listedMacs(sniffer.nodes), std::vector<std::string>{"00:1A:2B:3C:4D:5E"});
    EXPECT_EQ(foundNodeMessages(sniffer.progress), static_cast<int>(sniffer.nodes.size()));
    EXPECT_TRUE(sniffer.progress.running == false);
}

TEST_F(FactoryNewNodeTest, NodeWithoutAddressAnswersByBroadcast) {
    auto sim = bed().startSensorSim({"--nodes", "3"});
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    sendSearchBroadcast(stringToIp(bed().hostIp));
    ASSERT_TRUE(waitFor([&] { return listedMacs(sniffer.nodes).size() == 3; }, 2s));
    sniffer.stop();
    EXPECT_EQ(listedMacs(sniffer.nodes),
              (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:02", "02:00:00:00:00:03"}));
}

TEST_F(NodeSearchTest, NodeAnsweringTwiceIsListedTwice) {
    auto sim = bed().startSensorSim({"--answer-repeat", "2"});
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    sendSearchBroadcast(stringToIp(bed().hostIp));
    ASSERT_TRUE(waitFor([&] { return listedMacs(sniffer.nodes).size() == 2; }, 2s));
    std::this_thread::sleep_for(50ms);  // room for a wrong third entry
    sniffer.stop();
    EXPECT_EQ(listedMacs(sniffer.nodes),
              (std::vector<std::string>{"02:00:00:00:00:01", "02:00:00:00:00:01"}));
    // One message per entry, markers included.
    EXPECT_EQ(foundNodeMessages(sniffer.progress), static_cast<int>(sniffer.nodes.size()));
}

TEST_F(NodeSearchTest, OwnSearchDatagramIsNoAnswer) {
    // No sensor: the only datagram from port 5142 is the host's own search, which the interface's
    // raw socket does see.
    Socket witness = openRawUdpSocket();
    ASSERT_TRUE(tieToInterface(witness.get(), bed().hostIf));
    ASSERT_TRUE(setReceiveTimeout(witness.get(), 2s));
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    sendSearchBroadcast(stringToIp(bed().hostIp));
    bool seen = false;
    std::uint8_t packet[200];
    for (ssize_t n; !seen && (n = recv(witness.get(), packet, sizeof packet, 0)) > 0;)
        seen = n >= 29 && packet[20] == 0x14 && packet[21] == 0x16 && packet[28] == nodeSearchType;
    EXPECT_TRUE(seen);
    std::this_thread::sleep_for(50ms);
    sniffer.stop();
    EXPECT_TRUE(listedMacs(sniffer.nodes).empty());
}

TEST_F(NodeSearchTest, WakeDatagramEndsASnifferBlockedInItsReceive) {
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    std::this_thread::sleep_for(20ms);  // the sniffer is back in its receive
    sniffer.progress.running = false;
    testing::internal::CaptureStdout();
    const auto start = Clock::now();
    EXPECT_EQ(sendUdpTestMessage(bed().hostIp), 0);
    sniffer.thread.join();
    const auto took = Clock::now() - start;
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Message sent successfully.\n");
    // Well inside the sniffer's own two-second receive bound: the datagram itself ended the receive.
    EXPECT_LT(took, 1s);
}

TEST_F(NodeSearchTest, SnifferWithRunningAlreadyClearEndsWithoutReceiving) {
    GUIProgress progress;
    NodeList nodes;
    const auto start = Clock::now();
    sniffNodes("1", &progress, &nodes);
    EXPECT_LT(Clock::now() - start, 500ms);
    EXPECT_EQ(progress.messageCount(), 0);
}

TEST_F(NodeSearchTest, AdapterNumberWithoutAdapterGivesBindFailed) {
    for (const std::string number : {"0", "2", "-1", "x"}) {
        GUIProgress progress;
        progress.running = true;
        NodeList nodes;
        std::thread sniffer(sniffNodes, number, &progress, &nodes);
        sniffer.join();
        ASSERT_EQ(progress.messageCount(), 1) << number;
        EXPECT_EQ(progress.message(0), "bind failed") << number;
        EXPECT_TRUE(progress.running) << number;
    }
}

// The window sends its search datagram once the sniffer says it receives: the answers are then never
// missed, and a sniffer that cannot set up says so at once instead of leaving the window to wait.
TEST_F(NodeSearchTest, SnifferTellsWhenItReceivesOrThatItCannot) {
    auto sim = bed().startSensorSim({"--mac", "02:00:00:00:00:07"});
    for (int round = 0; round < 20; ++round) {
        GUIProgress progress;
        progress.running = true;
        NodeList nodes;
        std::promise<bool> receiving;
        auto ready = receiving.get_future();
        std::thread sniffer(sniffNodesTellingReady, "1", &progress, &nodes, &receiving);
        ASSERT_EQ(ready.wait_for(5s), std::future_status::ready);
        EXPECT_TRUE(ready.get());
        sendSearchBroadcast(stringToIp(bed().hostIp));
        EXPECT_TRUE(waitFor([&] { return nodes.size() == 1; }, 2s)) << round;
        progress.running = false;
        sendUdpTestMessage(bed().hostIp);
        sniffer.join();
    }
    GUIProgress progress;
    progress.running = true;
    NodeList nodes;
    std::promise<bool> receiving;
    auto ready = receiving.get_future();
    std::thread sniffer(sniffNodesTellingReady, "9", &progress, &nodes, &receiving);
    ASSERT_EQ(ready.wait_for(5s), std::future_status::ready);
    EXPECT_FALSE(ready.get());
    sniffer.join();
    EXPECT_EQ(progress.message(0), "bind failed");
}

TEST_F(NodeSearchTest, SniffOneNodeCopiesTypeAddressAndMac) {
    auto sim = bed().startSensorSim({"--mac", "0a:0b:0c:0d:0e:0f"});
    Socket raw = openRawUdpSocket();
    ASSERT_TRUE(tieToInterface(raw.get(), bed().hostIf));
    sendSearchBroadcast(stringToIp(bed().hostIp));
    std::uint8_t answer[11] = {};
    EXPECT_GT(sniffOneNode(&raw, answer, 0, 1), 28);
    const std::uint32_t sensor = stringToIp(bed().sensorIp);
    const std::uint8_t expected[11] = {2,
                                       static_cast<std::uint8_t>(sensor),
                                       static_cast<std::uint8_t>(sensor >> 8),
                                       static_cast<std::uint8_t>(sensor >> 16),
                                       static_cast<std::uint8_t>(sensor >> 24),
                                       0x0A,
                                       0x0B,
                                       0x0C,
                                       0x0D,
                                       0x0E,
                                       0x0F};
    EXPECT_EQ(std::memcmp(answer, expected, 11), 0);
}

TEST_F(FactoryNewNodeTest, AssignedAddressServesTheIdentity) {
    auto sim =
        bed().startSensorSim({"--uid", "1234abcd", "--device-name", "press-7", "--serial-number", "4711"});
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    sendSearchBroadcast(stringToIp(bed().hostIp));
    ASSERT_TRUE(waitFor([&] { return listedMacs(sniffer.nodes).size() == 1; }, 2s));
    sniffer.stop();
    const MacAddress node = sniffer.nodes.at(sniffer.nodes.size() - 1);

    const std::string newIp = bed().subnet + ".50";
    sendAssignIpBroadcast(stringToIp(newIp), node.bytes.data(), stringToIp(bed().hostIp));
    ASSERT_TRUE(sim.waitForLine("sensorsim: address " + newIp, 2s));

    GUIProgress progress;
    progress.running = true;
    EXPECT_TRUE(getSensorInfo(newIp, &progress));
    const SensorInfo info = sensorInfoCopy();
    EXPECT_EQ(info.uid, "0x1234abcd");
    EXPECT_EQ(info.deviceName, "press-7");
    EXPECT_EQ(info.serialNumber, "4711");
    EXPECT_TRUE(pingNode(newIp, bed().hostIp, 200));
}

TEST_F(NodeSearchTest, AssignmentForAnotherMacChangesNothing) {
    auto sim = bed().startSensorSim({});
    const std::array<std::uint8_t, 6> other = {0x02, 0, 0, 0, 0, 0x99};
    sendAssignIpBroadcast(stringToIp(bed().subnet + ".51"), other.data(), stringToIp(bed().hostIp));
    EXPECT_FALSE(sim.waitForLine("sensorsim: address " + bed().subnet + ".51", 300ms));
    EXPECT_TRUE(pingNode(bed().sensorIp, bed().hostIp, 200));
}

// Resident memory of this process, from /proc/self/status.
std::size_t residentBytes() {
    std::ifstream status("/proc/self/status");
    std::string line;
    while (std::getline(status, line))
        if (line.rfind("VmRSS:", 0) == 0) return std::stoul(line.substr(6)) * 1024;
    return 0;
}

// Bytes waiting in the queue of the host namespace's one raw UDP socket (the sniffer's), from
// /proc/net/raw; 0 when there is none.
std::size_t rawUdpQueueBytes() {
    std::ifstream table("/proc/net/raw");
    std::string line;
    std::getline(table, line);  // header
    while (std::getline(table, line)) {
        std::istringstream fields(line);
        std::string slot, local, remote, state, queues;
        fields >> slot >> local >> remote >> state >> queues;
        if (local.size() > 5 && local.substr(local.size() - 5) == ":0011")
            return std::stoul(queues.substr(queues.find(':') + 1), nullptr, 16);
    }
    return 0;
}

TEST_F(NodeSearchTest, FloodOfSpoofedAnswersLeavesListAndMemoryBounded) {
    constexpr int answers = 100000;
    Sniffer sniffer(bed().hostIp);
    ASSERT_TRUE(sniffer.waitUntilSniffing());
    const std::size_t before = residentBytes();
    // Anyone on the segment can send node answers: here a host of the sensor side sends them from port
    // 5142, each with a MAC of its own.
    bed().runInSensor([&] {
        Socket socket = openUdpSocket();
        sockaddr_in address{};
        address.sin_family = AF_INET;
        address.sin_port = htons(nodePort);
        ASSERT_EQ(bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
        inet_pton(AF_INET, bed().hostIp.c_str(), &address.sin_addr);
        for (int i = 0; i < answers; ++i) {
            const std::array<std::uint8_t, 6> mac = {0x02,
                                                     0xAA,
                                                     0,
                                                     static_cast<std::uint8_t>(i >> 16),
                                                     static_cast<std::uint8_t>(i >> 8),
                                                     static_cast<std::uint8_t>(i)};
            const NodeDatagram answer = buildNodeDatagram(nodeAssignType, nullptr, mac.data());
            while (sendto(socket.get(), answer.data(), answer.size(), 0,
                          reinterpret_cast<sockaddr*>(&address), sizeof address) < 0 &&
                   errno == ENOBUFS) {
                std::this_thread::sleep_for(1ms);
            }
            // Paced so that the sniffer's queue, not the sender, decides what is seen.
            if (i % 2000 == 1999) waitFor([] { return rawUdpQueueBytes() < 256 * 1024; }, 2s);
        }
    });
    ASSERT_TRUE(waitFor([] { return rawUdpQueueBytes() == 0; }, 10s));
    const std::size_t after = residentBytes();
    sniffer.stop();
    RecordProperty("residentGrowthBytes", std::to_string(after - std::min(after, before)));

    EXPECT_EQ(sniffer.nodes.size(), NodeList::maxEntries);
    // One message per listed node, then the one notice; nothing more however many answers followed.
    EXPECT_EQ(foundNodeMessages(sniffer.progress), static_cast<int>(NodeList::maxEntries));
    ASSERT_EQ(sniffer.progress.messageCount(), static_cast<int>(NodeList::maxEntries) + 1);
    EXPECT_EQ(sniffer.progress.message(sniffer.progress.messageCount() - 1), nodeListFullNotice);
    // The whole list and its messages take well under a megabyte; every answer kept would take several.
    // The address sanitizer keeps freed memory resident, so there only the counts tell.
    if (!underAddressSanitizer) {
        EXPECT_LT(after - std::min(after, before), std::size_t{3} << 20);
    }
}

// ---- the reachability probe

TEST_F(NodeSearchTest, ProbeIsTrueForTheSensor) {
    auto sim = bed().startSensorSim({});
    EXPECT_TRUE(pingNode(bed().sensorIp, bed().hostIp, 200));
}

TEST_F(NodeSearchTest, ProbeTakesABroadcastAnswer) {
    auto sim = bed().startSensorSim({"--probe-reply", "broadcast"});
    EXPECT_TRUE(pingNode(bed().sensorIp, bed().hostIp, 200));
}

struct SilentCase {
    const char* name;
    bool sensorPresent;  // a silent sensor, or no sensor at all
    bool chatter;        // another node keeps sending to the host meanwhile
};

void PrintTo(const SilentCase& silent, std::ostream* out) { *out << silent.name; }

class ProbeFalseTest : public NetnsTestBed, public testing::WithParamInterface<SilentCase> {};

TEST_P(ProbeFalseTest, ProbeIsFalseAfterTheTimeOut) {
    netns::ChildProcess sim;
    if (GetParam().sensorPresent) sim = bed().startSensorSim({"--probe-reply", "none"});
    std::atomic<bool> chatting{GetParam().chatter};
    std::thread chatter;
    if (GetParam().chatter) {
        // Another node of the segment (its own address) sends a datagram every 20 ms.
        const std::string otherIp = bed().subnet + ".3";
        bed().startInSensor({"ip", "addr", "add", otherIp + "/24", "dev", bed().sensorIf}).wait(2s);
        chatter = std::thread([&, otherIp] {
            netns::enterNamespace(bed().sensorNs);
            Socket socket = openUdpSocket();
            sockaddr_in address{};
            address.sin_family = AF_INET;
            inet_pton(AF_INET, otherIp.c_str(), &address.sin_addr);
            bind(socket.get(), reinterpret_cast<sockaddr*>(&address), sizeof address);
            address.sin_port = htons(nodePort);
            inet_pton(AF_INET, bed().hostIp.c_str(), &address.sin_addr);
            // Bounded, so that a probe that each datagram kept waiting still ends and fails below.
            const auto chatterEnd = Clock::now() + 20s;
            while (chatting && Clock::now() < chatterEnd) {
                sendto(socket.get(), "x", 1, 0, reinterpret_cast<sockaddr*>(&address), sizeof address);
                std::this_thread::sleep_for(20ms);
            }
        });
    }
    const auto start = Clock::now();
    const bool answered = pingNode(bed().sensorIp, bed().hostIp, 200);
    const auto took = Clock::now() - start;
    chatting = false;
    if (chatter.joinable()) chatter.join();
    EXPECT_FALSE(answered);
    EXPECT_GE(took, 200ms);
    // Two time-outs at most (400 ms) on a quiet machine; a probe that the chatter kept waiting would
    // take the chatter's 20 s.
    EXPECT_LT(took, 10s);
}

INSTANTIATE_TEST_SUITE_P(Probe, ProbeFalseTest,
                         testing::Values(SilentCase{"SilentSensor", true, false},
                                         SilentCase{"AbsentSensor", false, false},
                                         SilentCase{"SilentSensorWhileAnotherNodeSends", true, true}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(NodeSearchTest, ProbeWithTimeOutZeroIsFalseAtOnce) {
    // The sensor answers at once, so false shows that no receive took place.
    auto sim = bed().startSensorSim({});
    EXPECT_FALSE(pingNode(bed().sensorIp, bed().hostIp, 0));
}

TEST_F(NodeSearchTest, ProbeBindFailureReachesTheCaller) {
    Socket holder = openUdpSocket();
    sockaddr_in any{};
    any.sin_family = AF_INET;
    any.sin_port = htons(nodePort);
    ASSERT_EQ(bind(holder.get(), reinterpret_cast<sockaddr*>(&any), sizeof any), 0);
    EXPECT_THROW(pingNode(bed().sensorIp, bed().hostIp, 200), SocketBindError);
    holder.close();
    EXPECT_THROW(pingNode(bed().sensorIp, "10.255.255.254", 200), SocketBindError);
}

}  // namespace
