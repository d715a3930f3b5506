// The TFTP server on loopback, against real clients (curl, tftp-hpa) and a hand-driven client that
// speaks packet by packet. The listener takes a free port here; the port-69 behaviour is covered by
// the tests across network namespaces.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "firmware/TftpServer.h"
#include "net/platform/UdpSocket.h"

namespace {
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::uint32_t loopback = ipv4FromText("127.0.0.1");

// A free port on 127.0.0.1 for the listener and for every transfer.
// A second loopback address: a host other than the sensor, on the same machine.
const std::uint32_t strangerAddress = ipv4FromText("127.0.0.2");

// Port 0 for both the listener and the transfers lets the system pick free ports, so tests can run
// side by side. requestTimeout bounds the wait for a read request.
TftpServerSettings loopbackSettings(std::chrono::milliseconds requestTimeout) {
    TftpServerSettings settings;
    settings.listen = UdpEndpoint{loopback, 0};
    settings.transferPort = 0;
    settings.requestTimeout = requestTimeout;
    return settings;
}

// Because 131 is odd, every byte value appears within each 256 bytes. The i / 509 term shifts the
// pattern from one 512-byte block to the next; without it, every block would be identical and a
// block sent in the wrong order would go unnoticed.
std::vector<std::uint8_t> makeImage(std::size_t size) {
    std::vector<std::uint8_t> image(size);
    for (std::size_t i = 0; i < size; ++i) image[i] = static_cast<std::uint8_t>((i * 131 + i / 509) & 0xFF);
    return image;
}

// Copies the log by index, as it stands at the moment of the call.
std::vector<std::string> messages(GUIProgress& progress) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < progress.messageCount(); ++i) lines.push_back(progress.message(i));
    return lines;
}

// Drops the five opening lines (three banner lines, "Winsock is started" and "Listening to port
// ..."), or the whole log if it is shorter than that.
std::vector<std::string> withoutBanner(const std::vector<std::string>& lines) {
    return std::vector<std::string>(lines.begin() + std::min<std::size_t>(5, lines.size()), lines.end());
}

// One server with its listener thread on 127.0.0.1 and a free port. Without a hand-over of the test's
// it gets one of its own, through which it is stopped at the end.
class ServedImage {
  public:
    // Members are initialized in declaration order, so progress and image exist before server
    // takes their addresses. ownHandOver exists before the handOver pointer may point at it.
    explicit ServedImage(std::vector<std::uint8_t> bytes, std::chrono::milliseconds requestTimeout = 20s,
                         std::uint32_t clientAddress = 0, BootHandOver* handOver = nullptr)
        : image(std::move(bytes)),
          server(&progress, image.data(), image.size()),
          handOver(handOver != nullptr ? handOver : &ownHandOver) {
        TftpServerSettings settings = loopbackSettings(requestTimeout);
        settings.clientAddress = clientAddress;
        settings.handOver = this->handOver;
        server.setSettings(settings);
        // stopped is atomic because the listener thread sets it and the test thread reads it.
        listener = std::thread([this] {
            server.run();
            stopped = true;
        });
        // Waits up to 10 s for the listener to bind, so port() and endpoint() are usable once
        // construction ends. If run ends first, for example because the port is in use, the
        // constructor returns with port 0.
        const auto bound = Clock::now() + 10s;
        while (server.boundPort() == 0 && !stopped && Clock::now() < bound) std::this_thread::sleep_for(2ms);
    }
    // Asks the server to stop before joining. Otherwise join would block until a server waiting
    // for a request gave up on its own.
    ~ServedImage() {
        stop();
        listener.join();
    }
    // Sets the flag on whichever hand-over the server was given, the test's or the built-in one.
    void stop() { handOver->stopRequested = true; }

    std::uint16_t port() const { return server.boundPort(); }
    UdpEndpoint endpoint() const { return UdpEndpoint{loopback, port()}; }
    bool waitStopped(std::chrono::milliseconds limit) {
        const auto end = Clock::now() + limit;
        while (!stopped && Clock::now() < end) std::this_thread::sleep_for(5ms);
        return stopped;
    }
    // Waits until the log holds `count` lines.
    bool waitMessages(std::int32_t count, std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        while (progress.messageCount() < count && Clock::now() < end) std::this_thread::sleep_for(2ms);
        return progress.messageCount() >= count;
    }
    // Waits until the log holds the line `text`.
    bool waitForLine(const std::string& text, std::chrono::milliseconds limit = 10s) {
        const auto end = Clock::now() + limit;
        // The whole log is scanned again on every poll, and the line must match exactly.
        const auto logged = [&] {
            const auto lines = messages(progress);
            return std::find(lines.begin(), lines.end(), text) != lines.end();
        };
        while (!logged() && Clock::now() < end) std::this_thread::sleep_for(2ms);
        // Checked once more after the loop, so a line that lands right at the deadline still
        // counts.
        return logged();
    }

    GUIProgress progress;
    std::vector<std::uint8_t> image;
    TftpServer server;
    std::atomic<bool> stopped{false};

  private:
    BootHandOver ownHandOver;
    BootHandOver* handOver;
    std::thread listener;
};

// A client that the test drives one packet at a time.
class HandClient {
  public:
    explicit HandClient(std::uint32_t address = loopback) { socket.bind(UdpEndpoint{address, 0}); }

    void send(const std::vector<std::uint8_t>& packet, const UdpEndpoint& to) {
        socket.sendTo(packet.data(), packet.size(), to);
    }
    // Builds an RRQ (1) or WRQ (2): a big-endian opcode whose high byte is always 0, then the file
    // name and "octet", each ending in a NUL.
    void sendRequest(std::uint16_t opcode, const UdpEndpoint& to, const std::string& name = "any.bin") {
        std::vector<std::uint8_t> packet{0, static_cast<std::uint8_t>(opcode)};
        packet.insert(packet.end(), name.begin(), name.end());
        packet.push_back(0);
        const std::string mode = "octet";
        packet.insert(packet.end(), mode.begin(), mode.end());
        packet.push_back(0);
        send(packet, to);
    }
    // An ACK is 4 bytes: opcode 4 and the block number, high byte first.
    void ack(std::uint16_t block, const UdpEndpoint& to) {
        send({0, 4, static_cast<std::uint8_t>(block >> 8), static_cast<std::uint8_t>(block)}, to);
    }
    // One datagram, or an empty vector when none came in time.
    std::vector<std::uint8_t> receive(std::chrono::milliseconds limit, UdpEndpoint* from = nullptr) {
        // 1024 bytes is more than the largest DATA packet, 516 bytes.
        std::vector<std::uint8_t> buffer(1024);
        UdpEndpoint sender;
        const std::int32_t length = socket.receiveFrom(buffer.data(), buffer.size(), sender, limit);
        // A negative length, that is a timeout or an error, gives the empty vector, and from is
        // left untouched.
        if (length < 0) return {};
        buffer.resize(static_cast<std::size_t>(length));
        if (from) *from = sender;
        return buffer;
    }
    std::uint16_t port() const { return socket.localPort(); }

    UdpSocket socket;
};

// Reads the block number from bytes 2 and 3, high byte first; the caller must make sure the packet
// has at least 4 bytes.
std::uint16_t blockOf(const std::vector<std::uint8_t>& packet) {
    return static_cast<std::uint16_t>(packet[2] << 8 | packet[3]);
}

// Fetches the whole image, acknowledging every block; returns the bytes received.
std::vector<std::uint8_t> fetch(HandClient& client, const UdpEndpoint& server) {
    client.sendRequest(1, server);
    std::vector<std::uint8_t> received;
    // Each DATA packet names the server's transfer endpoint, and the ACKs go there rather than to
    // the listening port.
    UdpEndpoint transfer;
    std::uint16_t expected = 1;
    for (;;) {
        const auto packet = client.receive(3s, &transfer);
        // Ends on a timeout (empty packet) or on anything that is not DATA (opcode 3).
        if (packet.size() < 4 || packet[1] != 3) break;
        // A block other than the expected one, such as a resend, is skipped without an ACK.
        if (blockOf(packet) != expected) continue;
        received.insert(received.end(), packet.begin() + 4, packet.end());
        client.ack(expected, transfer);
        // A packet shorter than 4 + 512 bytes is the last one; this includes a 4-byte packet with
        // no data.
        if (packet.size() < 516) break;
        // The block number wraps from 65535 to 1, skipping 0.
        expected = expected == 65535 ? 1 : expected + 1;
    }
    return received;
}

std::vector<std::uint8_t> readFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {});
}
}  // namespace

// 1000 bytes make a 512-byte block and a 488-byte block, sent as 516 and 492 bytes with their
// 4-byte headers. After one transfer that succeeds, the server ends on its own.
TEST(TftpServer, LogsEveryStepOfA1000ByteTransferInOrder) {
    ServedImage served(makeImage(1000));
    HandClient client;
    EXPECT_EQ(fetch(client, served.endpoint()), served.image);
    ASSERT_TRUE(served.waitStopped(10s));
    const std::vector<std::string> expected{
        "=TFTP Protocol - Server Side=",
        "",
        "=============================",
        "Winsock is started",
        "Listening to port " + std::to_string(served.port()),
        "The opcode is RRQ",
        "Read the file",
        "Read the file (wait_r_resp)",
        "File used: any.bin",
        "Send packets No.1 = 516B",
        "Send packets No.2 = 492B",
        "Download successful",
        "firmware update successful",
        "server stopped",
    };
    EXPECT_EQ(messages(served.progress), expected);
    EXPECT_EQ(served.server.outcome(), TftpServer::Outcome::served);
    // The position is the number of blocks sent, here 2.
    EXPECT_EQ(served.progress.position(), 2);
}

// The flag belongs to whoever started the work: the server stops on its own success instead.
TEST(TftpServer, LeavesTheRunningFlagAsItFoundIt) {
    for (const bool running : {false, true}) {
        ServedImage served(makeImage(700));
        // The flag is set after the listener thread has started, but before the read request that
        // starts any work.
        served.progress.running = running;
        HandClient client;
        EXPECT_EQ(fetch(client, served.endpoint()), served.image);
        ASSERT_TRUE(served.waitStopped(10s));
        EXPECT_EQ(served.progress.running, running);
    }
}

struct RealClientCase {
    const char* client;
    std::size_t size;
};

void PrintTo(const RealClientCase& c, std::ostream* out) { *out << c.client << " " << c.size << " bytes"; }

class RealClient : public ::testing::TestWithParam<RealClientCase> {};

// curl without options and the tftp-hpa client both use 512-byte blocks.
TEST_P(RealClient, FetchesTheImageByteForByte) {
    const auto [clientName, size] = GetParam();
    ServedImage served(makeImage(size));
    ASSERT_NE(served.port(), 0);
    // Each case writes its own file in the working directory and removes it before and after the
    // run.
    const std::string output = std::string("fetched-") + clientName + "-" + std::to_string(size) + ".bin";
    std::remove(output.c_str());
    const std::string port = std::to_string(served.port());
    // --tftp-no-options keeps curl from negotiating another block size, and -m binary makes
    // tftp-hpa ask for octet mode. Each client is bounded to 20 s, and the requested name can be
    // anything because the log shows the name the server was asked for.
    const std::string command =
        std::string(clientName) == "curl"
            ? "curl -s --max-time 20 --tftp-no-options -o " + output + " tftp://127.0.0.1:" + port +
                  "/whatever.a51"
            : "timeout 20 tftp -m binary 127.0.0.1 " + port + " -c get whatever.a51 " + output;
    // std::system returns 0 only when the client itself succeeded.
    ASSERT_EQ(std::system(command.c_str()), 0) << command;
    EXPECT_EQ(readFile(output), served.image);
    ASSERT_TRUE(served.waitStopped(10s));
    const auto lines = messages(served.progress);
    ASSERT_GE(lines.size(), 3u);
    EXPECT_EQ(lines[lines.size() - 3], "Download successful");
    EXPECT_EQ(lines[lines.size() - 2], "firmware update successful");
    EXPECT_EQ(lines.back(), "server stopped");
    std::remove(output.c_str());
}

// Cases: an empty image (a single empty block), a short tail, an exact multiple of 512 (an empty
// last block) and 300000 bytes (586 blocks).
INSTANTIATE_TEST_SUITE_P(Sizes, RealClient,
                         ::testing::Values(RealClientCase{"curl", 0}, RealClientCase{"curl", 1000},
                                           RealClientCase{"curl", 512 * 40}, RealClientCase{"curl", 300000},
                                           RealClientCase{"tftp", 0}, RealClientCase{"tftp", 1000},
                                           RealClientCase{"tftp", 512 * 40}, RealClientCase{"tftp", 300000}),
                         [](const auto& info) {
                             return std::string(info.param.client) + "_" + std::to_string(info.param.size);
                         });

// 1024 bytes are exactly two full blocks, so a third packet of only the 4-byte header marks the
// end. Entries 0 to 3 after the banner are the four request lines, so the send lines start at 4.
TEST(TftpServer, SendsAnEmptyLastBlockWhenTheSizeIsAMultipleOf512) {
    ServedImage served(makeImage(1024));
    HandClient client;
    EXPECT_EQ(fetch(client, served.endpoint()), served.image);
    ASSERT_TRUE(served.waitStopped(10s));
    const auto lines = withoutBanner(messages(served.progress));
    EXPECT_EQ(lines[4], "Send packets No.1 = 516B");
    EXPECT_EQ(lines[5], "Send packets No.2 = 516B");
    EXPECT_EQ(lines[6], "Send packets No.3 = 4B");
}

// The WRQ is logged but gets no answer. The other opcodes on the listening port get no answer and,
// since the log holds exactly six lines, add no line either.
TEST(TftpServer, AnswersNoWriteRequestAndIgnoresOtherOpcodesOnTheListeningPort) {
    ServedImage served(makeImage(100));
    HandClient client;
    client.sendRequest(2, served.endpoint());
    EXPECT_TRUE(client.receive(300ms).empty());
    // Each probe is a 6-byte packet: opcode, two more bytes and "x" with a NUL.
    for (std::uint8_t opcode : {3, 4, 5, 0, 9}) client.send({0, opcode, 0, 1, 'x', 0}, served.endpoint());
    EXPECT_TRUE(client.receive(300ms).empty());
    ASSERT_TRUE(served.waitMessages(6));
    EXPECT_EQ(messages(served.progress),
              (std::vector<std::string>{
                  "=TFTP Protocol - Server Side=", "", "=============================", "Winsock is started",
                  "Listening to port " + std::to_string(served.port()), "The opcode is WRQ"}));
    // Still listening: a read request is served.
    EXPECT_EQ(fetch(client, served.endpoint()), served.image);
}

// 2000 bytes need four blocks; the client takes the first one and then stays silent.
TEST(TftpServer, ResendsFiveTimesOneSecondApartToASilentClientThenGivesUp) {
    ServedImage served(makeImage(2000));
    HandClient client;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    const auto first = client.receive(20s, &transfer);
    ASSERT_EQ(first.size(), 516u);
    auto last = Clock::now();
    // Each resend follows a second of silence; the receive's bound only ends a wait for one that never
    // comes.
    for (int resend = 0; resend < 5; ++resend) {
        const auto again = client.receive(20s);
        const auto now = Clock::now();
        EXPECT_EQ(again, first) << "resend " << resend;
        // 800 ms leaves room for timer jitter below the one-second gap between resends.
        EXPECT_GT(now - last, 800ms);
        last = now;
    }
    // Once the server has given up, nothing more comes.
    ASSERT_TRUE(served.waitForLine("Error: The download failed and cannot be resent. WAIT_ACK", 20s));
    EXPECT_TRUE(client.receive(100ms).empty());
    const auto lines = withoutBanner(messages(served.progress));
    // Entry 4 after the banner is the first send; the five resend lines and the error follow it.
    EXPECT_EQ(std::vector<std::string>(lines.begin() + 5, lines.end()),
              (std::vector<std::string>{"Send packets No.1.", "Send packets No.1.", "Send packets No.1.",
                                        "Send packets No.1.", "Send packets No.1.",
                                        "Error: The download failed and cannot be resent. WAIT_ACK"}));
    // A failed transfer does not end the server: it goes back to listening and stops only after a
    // later transfer succeeds.
    EXPECT_FALSE(served.stopped);

    // The listener waits again: a new read request starts a new transfer, which succeeds.
    HandClient second;
    EXPECT_EQ(fetch(second, served.endpoint()), served.image);
    EXPECT_TRUE(served.waitStopped(10s));
}

// 700 bytes are 512 + 188, so the last packet is 192 bytes, and every resend must keep that
// length. The log writes resends of the last block as "Send No.2." rather than "Send packets
// No.1.".
TEST(TftpServer, ResendsTheShortLastBlockWithItsOwnLength) {
    ServedImage served(makeImage(700));
    HandClient client;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    ASSERT_EQ(client.receive(20s, &transfer).size(), 516u);
    client.ack(1, transfer);
    const auto lastBlock = client.receive(20s);
    ASSERT_EQ(lastBlock.size(), 192u);
    for (int resend = 0; resend < 5; ++resend) EXPECT_EQ(client.receive(20s), lastBlock);
    // The banner's five lines plus twelve: four request lines, two sends, five resends and the
    // error line.
    ASSERT_TRUE(served.waitMessages(5 + 12));
    const auto lines = withoutBanner(messages(served.progress));
    EXPECT_EQ(lines[5], "Send packets No.2 = 192B");
    EXPECT_EQ(lines[6], "Send No.2.");
    EXPECT_EQ(lines[10], "Send No.2.");
    EXPECT_EQ(lines[11], "Error: The download failed and cannot be resent. WAIT_LAST_ACK");
}

// The stranger shares the client's address but uses another port. It gets a fixed 100-byte ERROR
// with opcode 5, code 0, the text and zero padding.
TEST(TftpServer, AnswersAnAckFromAnotherPortWithAHundredByteErrorAndGoesOn) {
    ServedImage served(makeImage(1500));
    HandClient client;
    HandClient stranger;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    ASSERT_EQ(client.receive(20s, &transfer).size(), 516u);

    stranger.ack(1, transfer);
    const auto error = stranger.receive(20s);
    ASSERT_EQ(error.size(), 100u);
    std::vector<std::uint8_t> expected(100, 0);
    expected[1] = 5;
    const std::string text = "Source port is wrong";
    std::copy(text.begin(), text.end(), expected.begin() + 4);
    EXPECT_EQ(error, expected);

    // The client's transfer is untouched: its ACK moves it on.
    client.ack(1, transfer);
    const auto next = client.receive(20s);
    ASSERT_EQ(next.size(), 516u);
    EXPECT_EQ(blockOf(next), 2);
}

// 500 ms is shorter than the one-second resend gap, so silence shows that the duplicate ACK of
// block 1 caused no send of block 2.
TEST(TftpServer, IgnoresADuplicateAckOfThePreviousBlock) {
    ServedImage served(makeImage(1500));
    HandClient client;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    ASSERT_EQ(client.receive(20s, &transfer).size(), 516u);
    client.ack(1, transfer);
    ASSERT_EQ(blockOf(client.receive(20s)), 2);
    client.ack(1, transfer);
    EXPECT_TRUE(client.receive(500ms).empty());
}

// acksBeforeError is how many blocks the client acknowledges before it sends its ERROR; line is
// the last log line expected after that.
struct ClientErrorCase {
    std::size_t size;
    int acksBeforeError;
    const char* line;
};

void PrintTo(const ClientErrorCase& c, std::ostream* out) {
    *out << c.size << " bytes, " << c.acksBeforeError << " acks";
}

class ClientError : public ::testing::TestWithParam<ClientErrorCase> {};

TEST_P(ClientError, EndsTheTransferAndTheListenerWaitsAgain) {
    const auto param = GetParam();
    ServedImage served(makeImage(param.size));
    HandClient client;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    for (int i = 0; i < param.acksBeforeError; ++i) {
        ASSERT_FALSE(client.receive(20s, &transfer).empty());
        client.ack(static_cast<std::uint16_t>(i + 1), transfer);
    }
    ASSERT_FALSE(client.receive(20s, &transfer).empty());
    // A client ERROR with code 0 and the message "disk full".
    client.send({0, 5, 0, 0, 'd', 'i', 's', 'k', ' ', 'f', 'u', 'l', 'l', 0}, transfer);
    // Five banner lines, then four request lines and the first send line, one send line per ACK,
    // and the error line.
    ASSERT_TRUE(served.waitMessages(5 + 5 + param.acksBeforeError + 1));
    const auto lines = messages(served.progress);
    EXPECT_EQ(lines.back(), param.line);
    // No answer to the client's error.
    EXPECT_TRUE(client.receive(300ms).empty());
    HandClient second;
    EXPECT_EQ(fetch(second, served.endpoint()), served.image);
}

// 1500 bytes with no ACK fail while block 1 of 3 waits, and 600 bytes with one ACK fail on the
// last block. The two log lines are formatted differently and must match exactly.
INSTANTIATE_TEST_SUITE_P(
    States, ClientError,
    ::testing::Values(ClientErrorCase{1500, 0, "Error: Download failed. (WAIT_ACK  disk full)"},
                      ClientErrorCase{600, 1, "Error: Download failed. WAIT_LAST_ACK disk full"}),
    [](const auto& info) { return info.param.acksBeforeError == 0 ? "WaitAck" : "WaitLastAck"; });

// The position counts the blocks sent, block 1 included, and a resend counts nothing; a transfer asked
// for anew counts from 1 again.
TEST(TftpServer, CountsTheBlocksSentAsTheProgressPosition) {
    // 512 * 3 + 10 bytes make four blocks.
    ServedImage served(makeImage(512 * 3 + 10));
    HandClient client;
    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    ASSERT_EQ(blockOf(client.receive(20s, &transfer)), 1);
    // Waiting for the first send line makes sure the position is read after it has been set.
    ASSERT_TRUE(served.waitMessages(5 + 5));
    EXPECT_EQ(served.progress.position(), 1);
    ASSERT_EQ(blockOf(client.receive(20s)), 1);  // resent after a second of silence
    EXPECT_EQ(served.progress.position(), 1);
    client.ack(1, transfer);
    ASSERT_EQ(blockOf(client.receive(20s)), 2);
    // Twelve lines: the five before, plus the resend line of block 1 and the send line of block 2.
    ASSERT_TRUE(served.waitMessages(5 + 7));
    EXPECT_EQ(served.progress.position(), 2);
    // The client's ERROR ends this transfer; the second client's transfer then counts again from 1
    // and ends at 4.
    client.send({0, 5, 0, 0, 'x', 0}, transfer);

    HandClient second;
    EXPECT_EQ(fetch(second, served.endpoint()), served.image);
    ASSERT_TRUE(served.waitStopped(10s));
    EXPECT_EQ(served.progress.position(), 4);
    EXPECT_EQ(TftpServer::blockCount(served.image.size()), 4);
}

TEST(TftpServer, CountsTheBlocksOfAnImageAsItSendsThem) {
    // The count is size / 512 + 1: 5160 bytes give 10 full blocks plus one, and an exact multiple
    // gets one more for the empty last block. 65537 blocks also shows that the count is not
    // limited to the 16-bit block numbers.
    for (const auto& [size, blocks] : std::vector<std::pair<std::uint64_t, std::int32_t>>{
             {0, 1}, {511, 1}, {512, 2}, {5160, 11}, {65536u * 512 + 100, 65537}})
        EXPECT_EQ(TftpServer::blockCount(size), blocks) << size << " bytes";
}

TEST(TftpServer, StopsWithAnErrorLineWhenNoReadRequestArrives) {
    // With no client at all, the 300 ms request timeout ends the run.
    ServedImage served(makeImage(10), 300ms);
    ASSERT_TRUE(served.waitStopped(10s));
    EXPECT_EQ(messages(served.progress).back(), "Error: No read request arrived. The server stops waiting.");
}

TEST(TftpServer, StopsListeningSoonAfterTheHandOverAsks) {
    ServedImage served(makeImage(10));
    // Waiting for the five opening lines makes sure the server is listening before it is told to
    // stop.
    ASSERT_TRUE(served.waitMessages(5));
    served.stop();
    ASSERT_TRUE(served.waitStopped(10s));
    EXPECT_EQ(messages(served.progress).back(), "server stopped");
    EXPECT_EQ(served.server.outcome(), TftpServer::Outcome::stopped);
}

// Only a server that holds its port lets the BOOTP responder send the sensor to it.
TEST(TftpServer, TellsTheHandOverOnceItListens) {
    BootHandOver handOver;
    ServedImage served(makeImage(10), 20s, 0, &handOver);
    ASSERT_NE(served.port(), 0);
    // The server's thread sets the flag just after it publishes the port.
    const auto bound = Clock::now() + 10s;
    while (!handOver.serverListening && Clock::now() < bound) std::this_thread::sleep_for(2ms);
    EXPECT_TRUE(handOver.serverListening);
    served.stop();
    ASSERT_TRUE(served.waitStopped(10s));
}

// holder takes a free port first, and the server is told to listen on that same port. run is
// called on the test thread and returns once binding fails.
TEST(TftpServer, ReportsAListeningPortHeldByAnotherSocketInOneLine) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bind(UdpEndpoint{loopback, 0}));
    GUIProgress progress;
    const std::vector<std::uint8_t> image(10);
    TftpServer server(&progress, image.data(), image.size());
    TftpServerSettings settings;
    settings.listen = UdpEndpoint{loopback, holder.localPort()};
    BootHandOver handOver;
    settings.handOver = &handOver;
    server.setSettings(settings);
    server.run();
    EXPECT_EQ(messages(progress).back(), portInUseLine(holder.localPort()));
    EXPECT_EQ(server.outcome(), TftpServer::Outcome::portInUse);
    EXPECT_TRUE(handOver.serverEnded);
    EXPECT_TRUE(handOver.serverPortInUse);
    EXPECT_FALSE(handOver.serverListening);
}

// 64 draws must all fall within 1024..5000 and must not all be equal.
TEST(TftpServer, DrawsTransferPortsFrom1024To5000FromARandomSource) {
    std::set<std::uint16_t> ports;
    for (int i = 0; i < 64; ++i) {
        const auto port = TftpServer::randomPort();
        EXPECT_GE(port, 1024);
        EXPECT_LE(port, 5000);
        ports.insert(port);
    }
    // Drawn within the same second, yet not one port (a clock-seeded draw would give one).
    EXPECT_GT(ports.size(), 1u);
}

TEST(TftpServer, ServesOnlyTheSensorsAddressAndAnswersNoStranger) {
    BootHandOver handOver;
    ServedImage served(makeImage(1500), 20s, loopback, &handOver);
    HandClient stranger(strangerAddress);
    HandClient client;

    // A stranger's read request starts nothing and draws no answer.
    stranger.sendRequest(1, served.endpoint());
    EXPECT_TRUE(stranger.receive(500ms).empty());
    // The log still holds only its five opening lines: the stranger's request added none.
    EXPECT_EQ(served.progress.messageCount(), 5);
    EXPECT_FALSE(handOver.readRequestTaken);

    client.sendRequest(1, served.endpoint());
    UdpEndpoint transfer;
    const auto first = client.receive(20s, &transfer);
    ASSERT_EQ(first.size(), 516u);
    EXPECT_TRUE(handOver.readRequestTaken);
    EXPECT_FALSE(handOver.serverEnded);

    // Nothing a stranger sends to the transfer's port is answered, and the transfer goes on.
    stranger.ack(1, transfer);
    // Unlike the other-port ACK in an earlier test, traffic from another address draws no 100-byte
    // error.
    stranger.send({0, 5, 0, 0, 'x', 0}, transfer);
    EXPECT_TRUE(stranger.receive(500ms).empty());
    std::vector<std::uint8_t> received(first.begin() + 4, first.end());
    // 1500 bytes are three blocks, so the third ACK completes the transfer and no packet follows
    // it.
    for (std::uint16_t block = 1; block <= 3; ++block) {
        client.ack(block, transfer);
        if (block == 3) break;
        const auto next = client.receive(20s);
        ASSERT_GE(next.size(), 4u);
        ASSERT_EQ(blockOf(next), block + 1);
        received.insert(received.end(), next.begin() + 4, next.end());
    }
    EXPECT_EQ(received, served.image);
    ASSERT_TRUE(served.waitStopped(10s));
    EXPECT_EQ(served.server.outcome(), TftpServer::Outcome::served);
    EXPECT_TRUE(handOver.serverEnded);
    const auto lines = messages(served.progress);
    // Only the sensor's request was logged as an RRQ.
    EXPECT_EQ(std::count(lines.begin(), lines.end(), "The opcode is RRQ"), 1);
    EXPECT_EQ(lines.back(), "server stopped");
}

TEST(TftpServer, StopsAtOnceWhenTheHandOverAsksBeforeItStarts) {
    BootHandOver handOver;
    // The flag is set before the listener thread starts, so run ends without serving and still
    // reports that it has ended.
    handOver.stopRequested = true;
    ServedImage served(makeImage(10), 20s, 0, &handOver);
    ASSERT_TRUE(served.waitStopped(10s));
    EXPECT_EQ(messages(served.progress).back(), "server stopped");
    EXPECT_EQ(served.server.outcome(), TftpServer::Outcome::stopped);
    EXPECT_TRUE(handOver.serverEnded);
}
