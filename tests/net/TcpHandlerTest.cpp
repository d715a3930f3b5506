/*
 * Tests TcpHandler against a ScriptedPeer that listens on a loopback address of the test's own at
 * the handler's command port and logs every telegram it receives. Each test scripts the peer's
 * answers, drives the handler's reads, writes, commands or error-log dump, and then checks the
 * results, the output buffers, the text on stderr and the telegrams the peer logged. The expected
 * results are 0 for success, -1 for an argument refused before sending, -2 once the connection is
 * given up, -3 for an incomplete reply, -4 for a reply of the wrong frame or length and -5 for a
 * wrong echo. Timed checks show that the handler waits out its receive time-out once and
 * afterwards returns at once. Descriptor checks show that the destructor leaves a reused socket
 * number open.
 */
#include "net/TcpHandler.h"

#include <fcntl.h>
#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <optional>
#include <string>

#include "tests/net/LoopbackAddress.h"
#include "tests/net/ScriptedPeer.h"
#include "tests/net/TestWorkingDirectory.h"

namespace {

using namespace std::chrono_literals;
using Answer = ScriptedPeer::Answer;
using Clock = std::chrono::steady_clock;

// Every peer and handler share this one port; tests keep apart by each taking a unique loopback
// address instead.
constexpr std::uint16_t port = TcpHandler::commandPort;

// A file that cannot be opened reads as empty Bytes, because the iterator starts at end of stream.
Bytes readFile(const std::string& name) {
    std::ifstream file(name, std::ios::binary);
    return Bytes(std::istreambuf_iterator<char>(file), {});
}

// The number the next descriptor opened in this process will get.
int nextDescriptor() {
    // dup hands out the lowest unused number, so closing the probe at once leaves that number for
    // the very next descriptor, here the handler's socket.
    const int probe = ::dup(0);
    ::close(probe);
    return probe;
}

// A peer whose every answer is the same.
struct FixedPeer {
    // The script ignores each telegram and returns a copy of the one answer; address is declared
    // before peer, so it is already set when the peer is built from it.
    explicit FixedPeer(Answer answer) : peer(address, port, [answer](const Bytes&) { return answer; }) {}
    std::string address = uniqueLoopbackAddress();
    ScriptedPeer peer;
};

// With a silent peer, command17 gives 1 while sendCommand gives 0; both telegrams reach the peer
// as start byte and command only.
TEST(TcpHandler, ConnectsAndSendsCommandWithoutPayloadAsTwoBytes) {
    FixedPeer sensor(Answer::silence());
    ASSERT_TRUE(sensor.peer.ready());
    {
        TcpHandler handler(sensor.address, port);
        ASSERT_EQ(handler.status(), 0);
        EXPECT_EQ(handler.command17(), 1);
        EXPECT_EQ(handler.sendCommand(0x15, nullptr, 0, nullptr), 0);
    }
    std::vector<Bytes> expected{{0x01, 0x11}, {0x01, 0x15}};
    // The peer logs on its own thread; this polls for up to 100 × 5 ms = 500 ms until both
    // telegrams arrive.
    for (int i = 0; i < 100 && sensor.peer.telegrams().size() < expected.size(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sensor.peer.telegrams(), expected);
}

TEST(TcpHandler, ReadMemoryTakesDataAfterTheAddressEcho) {
    // The read reply is 01 82, the two address bytes, the length and then that many data bytes: 5
    // + 5 = 10 bytes here.
    FixedPeer sensor(Answer::reply({0x01, 0x82, 0x12, 0x34, 0x05, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    TcpHandler handler(sensor.address, port);
    std::uint8_t output[5] = {};
    EXPECT_EQ(handler.readMemory(0x1234, output, 5), 0);
    EXPECT_EQ(Bytes(output, output + 5), (Bytes{0xA0, 0xA1, 0xA2, 0xA3, 0xA4}));
    // A read telegram is 01 02, the address high byte first, and the length.
    EXPECT_EQ(sensor.peer.telegrams(), (std::vector<Bytes>{{0x01, 0x02, 0x12, 0x34, 0x05}}));
}

struct ReadCase {
    const char* name;
    Bytes reply;
    std::int32_t result;
    // Every case asks for the same read, so a reply's echo and length are judged against 12 34 05.
    Bytes output;  // after a read of 5 bytes at 0x1234 into 77 77 77 77 77
};

// gtest prints a case by this name in failure messages instead of dumping its bytes.
void PrintTo(const ReadCase& c, std::ostream* out) { *out << c.name; }

class ReadMemoryReply : public testing::TestWithParam<ReadCase> {};

TEST_P(ReadMemoryReply, GivesResultAndOutput) {
    FixedPeer sensor(Answer::reply(GetParam().reply));
    TcpHandler handler(sensor.address, port);
    // The fill of 0x77 exposes any byte the handler writes before refusing the reply.
    Bytes output(5, 0x77);
    EXPECT_EQ(handler.readMemory(0x1234, output.data(), 5), GetParam().result);
    EXPECT_EQ(output, GetParam().output);
}

// Each case runs under its own name; refusals divide into -3 for too few bytes, -4 for a wrong
// frame, length or size, and -5 for a wrong address echo.
INSTANTIATE_TEST_SUITE_P(
    TcpHandler, ReadMemoryReply,
    testing::Values(
        ReadCase{"WrongAddressEchoLeavesOutput",
                 {0x01, 0x82, 0x12, 0x35, 0x05, 1, 2, 3, 4, 5},
                 -5,
                 Bytes(5, 0x77)},
        // A reply short of its data is incomplete: nothing of it is taken, and no byte reads as 0.
        ReadCase{"ReplyOneDataByteShortIsIncomplete",
                 {0x01, 0x82, 0x12, 0x34, 0x05, 0xA0, 0xA1, 0xA2, 0xA3},
                 -3,
                 Bytes(5, 0x77)},
        ReadCase{"EchoWithoutDataIsIncomplete", {0x01, 0x82, 0x12, 0x34, 0x05}, -3, Bytes(5, 0x77)},
        ReadCase{"ReplyCutInsideTheEchoIsIncomplete", {0x01, 0x82, 0x12}, -3, Bytes(5, 0x77)},
        // Its tail could be the next reply's beginning: the sensor is out of step.
        ReadCase{
            "LongerReplyIsRefused", {0x01, 0x82, 0x12, 0x34, 0x05, 1, 2, 3, 4, 5, 6, 7}, -4, Bytes(5, 0x77)},
        // A reply is this telegram's only when it begins with 01 82, the address and the length asked for.
        ReadCase{"ReplyWithoutItsFrameIsRefused",
                 {0xEE, 0xEE, 0x12, 0x34, 0x05, 0xA0, 0xA1, 0xA2, 0xA3, 0xA4},
                 -4,
                 Bytes(5, 0x77)},
        ReadCase{
            "ReplyOfAnotherLengthIsRefused", {0x01, 0x82, 0x12, 0x34, 0x04, 1, 2, 3, 4}, -4, Bytes(5, 0x77)},
        ReadCase{"StrayByteAheadOfTheReplyIsNeverPartOfIt",
                 {0x01, 0x01, 0x82, 0x12, 0x34, 0x05, 1, 2, 3, 4, 5},
                 -4,
                 Bytes(5, 0x77)}),
    [](const auto& info) { return std::string(info.param.name); });

// At address 0, a two-byte reply is still counted against the full 5 + 5 = 10 bytes expected, and
// the message names both counts.
TEST(TcpHandler, ReadMemoryOfAddressZeroRejectsAReplyTooShortForTheEcho) {
    FixedPeer sensor(Answer::reply({0x01, 0x82}));
    TcpHandler handler(sensor.address, port);
    Bytes output(5, 0x77);
    testing::internal::CaptureStderr();
    EXPECT_EQ(handler.readMemory(0, output.data(), 5), -3);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reply incomplete: 2 of 10 bytes\n");
    EXPECT_EQ(output, Bytes(5, 0x77));
}

// The rest of a reply that came too late would be taken for the next reply: the handler gives the
// connection up, as after a reply that never came.
TEST(TcpHandler, IncompleteReplyWaitsOutTheTimeOutAndClosesTheConnection) {
    // Six of the ten expected bytes arrive, and the rest never comes.
    FixedPeer sensor(Answer::reply({0x01, 0x82, 0x12, 0x34, 0x05, 0xA0}));
    TcpHandler handler(sensor.address, port);
    testing::internal::CaptureStderr();
    Bytes output(5, 0x77);
    auto start = Clock::now();
    EXPECT_EQ(handler.readMemory(0x1234, output.data(), 5), -3);
    // The handler keeps waiting for the missing four bytes until its time-out, taken here as about
    // 250 ms.
    EXPECT_GE(Clock::now() - start, 240ms);
    // lastReplyWhole reports whether the latest reply came complete.
    EXPECT_FALSE(handler.lastReplyWhole());
    start = Clock::now();
    // After the incomplete reply the connection is gone: each later read fails with -2 at once,
    // prints its own message and sends nothing.
    for (int i = 0; i < 10; ++i) EXPECT_EQ(handler.readMemory(0x1234, output.data(), 5), -2);
    // Ten waits would take 2.5 s.
    EXPECT_LT(Clock::now() - start, 1250ms);
    std::string closed;
    for (int i = 0; i < 10; ++i) closed += "Connection closed by server\n";
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reply incomplete: 6 of 10 bytes\n" + closed);
    EXPECT_EQ(output, Bytes(5, 0x77));
    // Only the first read's telegram ever reached the peer.
    EXPECT_EQ(sensor.peer.telegrams().size(), 1u);
}

struct WriteCase {
    const char* name;
    Bytes reply;
    std::int32_t result;
};

void PrintTo(const WriteCase& c, std::ostream* out) { *out << c.name; }

class WriteMemoryReply : public testing::TestWithParam<WriteCase> {};

// A write telegram is 01 03, the address high byte first, the length and the data.
TEST_P(WriteMemoryReply, ChecksLengthAndEcho) {
    FixedPeer sensor(Answer::reply(GetParam().reply));
    TcpHandler handler(sensor.address, port);
    // 0x80 and 0xFF let a changed data byte show in the echo cases.
    const std::uint8_t data[] = {0x80, 0xFF};
    EXPECT_EQ(handler.writeMemory(0x0010, data, 2), GetParam().result);
    EXPECT_EQ(sensor.peer.telegrams(), (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF}}));
}

// A sensor answers a write with the plain echo or with the echo framed by 01 83; both are taken, and
// each is checked alike.
INSTANTIATE_TEST_SUITE_P(
    TcpHandler, WriteMemoryReply,
    testing::Values(WriteCase{"EchoMatches", {0x00, 0x10, 0x02, 0x80, 0xFF}, 0},
                    WriteCase{"DataEchoDiffers", {0x00, 0x10, 0x02, 0x80, 0xFE}, -5},
                    WriteCase{"AddressEchoDiffers", {0x00, 0x11, 0x02, 0x80, 0xFF}, -5},
                    WriteCase{"LengthEchoDiffers", {0x00, 0x10, 0x03, 0x80, 0xFF}, -4},
                    WriteCase{"ReplyTooShort", {0x00, 0x10, 0x02, 0x80}, -3},
                    WriteCase{"ReplyTooLong", {0x00, 0x10, 0x02, 0x80, 0xFF, 0x00}, -4},
                    WriteCase{"StrayByteAheadOfTheEcho", {0xEE, 0x00, 0x10, 0x02, 0x80, 0xFF}, -4},
                    WriteCase{"FramedEchoMatches", {0x01, 0x83, 0x00, 0x10, 0x02, 0x80, 0xFF}, 0},
                    WriteCase{"FramedDataEchoDiffers", {0x01, 0x83, 0x00, 0x10, 0x02, 0x80, 0xFE}, -5},
                    WriteCase{"FramedAddressEchoDiffers", {0x01, 0x83, 0x00, 0x11, 0x02, 0x80, 0xFF}, -5},
                    WriteCase{"FramedReplyTooShort", {0x01, 0x83, 0x00, 0x10, 0x02, 0x80}, -3},
                    WriteCase{"FramedReplyTooLong", {0x01, 0x83, 0x00, 0x10, 0x02, 0x80, 0xFF, 0xFF}, -4},
                    WriteCase{"StrayStartByteAheadOfTheFramedEcho",
                              {0x01, 0x01, 0x83, 0x00, 0x10, 0x02, 0x80, 0xFF},
                              -4}),
    [](const auto& info) { return std::string(info.param.name); });

// At 0x0183 the plain echo itself opens with 01 83: it is taken as the plain echo it is.
TEST(TcpHandler, WriteAtTheAddressThatLooksLikeTheFrameTakesThePlainEcho) {
    // Five bytes is the plain echo's exact size; the framed echo would need seven.
    FixedPeer sensor(Answer::reply({0x01, 0x83, 0x02, 0x80, 0xFF}));
    TcpHandler handler(sensor.address, port);
    const std::uint8_t data[] = {0x80, 0xFF};
    EXPECT_EQ(handler.writeMemory(0x0183, data, 2), 0);
    EXPECT_TRUE(handler.lastReplyWhole());
}

// The peer's answer 00 10 00 fits only the zero-length write, the one call expected to send
// anything.
TEST(TcpHandler, WriteMemoryRefusesOversizeOrNegativeWithoutSending) {
    FixedPeer sensor(Answer::reply({0x00, 0x10, 0x00}));
    TcpHandler handler(sensor.address, port);
    const Bytes data(253, 0x11);
    // 253 data bytes are refused before sending.
    EXPECT_EQ(handler.writeMemory(0x0010, data.data(), 253), -1);
    // Negative addresses are refused before sending, for writes and for reads alike.
    EXPECT_EQ(handler.writeMemory(-1, data.data(), 2), -1);
    EXPECT_EQ(handler.readMemory(-1, Bytes(5).data(), 5), -1);
    // A length of 0 still sends a telegram (01 03 00 10 00) and takes the matching echo as
    // success.
    EXPECT_EQ(handler.writeMemory(0x0010, data.data(), 0), 0);  // the connection is still usable
    EXPECT_EQ(sensor.peer.telegrams(), (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x10, 0x00}}));
}

// The telegram carries address bits 0-15 only, so the sensor echoes the truncated address: that is
// the wrong memory, not a success.
TEST(TcpHandler, AddressBeyondSixteenBitsIsNeverConfirmedByTheEcho) {
    // The echo 12 34 matches the bytes sent, but not the 0x11234 that was asked for.
    FixedPeer reader(Answer::reply({0x01, 0x82, 0x12, 0x34, 0x05, 1, 2, 3, 4, 5}));
    TcpHandler readHandler(reader.address, port);
    Bytes output(5, 0x77);
    EXPECT_EQ(readHandler.readMemory(0x11234, output.data(), 5), -5);
    EXPECT_EQ(output, Bytes(5, 0x77));
    EXPECT_EQ(reader.peer.telegrams(), (std::vector<Bytes>{{0x01, 0x02, 0x12, 0x34, 0x05}}));

    FixedPeer writer(Answer::reply({0x00, 0x10, 0x02, 0x80, 0xFF}));
    TcpHandler writeHandler(writer.address, port);
    const std::uint8_t data[] = {0x80, 0xFF};
    EXPECT_EQ(writeHandler.writeMemory(0x10010, data, 2), -5);
    EXPECT_EQ(writer.peer.telegrams(), (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF}}));
}

// unlockWrite is a four-byte write of A5 5A C3 3C at address 0, checked against the echo like any
// other write.
TEST(TcpHandler, UnlockWriteSendsTheGuardToAddressZero) {
    FixedPeer sensor(Answer::reply({0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C}));
    TcpHandler handler(sensor.address, port);
    EXPECT_EQ(handler.unlockWrite(), 0);
    EXPECT_EQ(sensor.peer.telegrams(),
              (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C}}));
}

TEST(TcpHandler, SilentPeerClosesTheHandlerOnceAndLaterTelegramsReturnAtOnce) {
    FixedPeer sensor(Answer::silence());
    // Taken before the handler exists, this is the number its socket will get.
    const int expectedSocket = nextDescriptor();
    std::optional<TcpHandler> handler;
    handler.emplace(sensor.address, port);
    ASSERT_EQ(handler->status(), 0);

    testing::internal::CaptureStderr();
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::uint8_t telegram[] = {0x01, 0x17, 0x00};
    auto start = Clock::now();
    // transact gives 0 even when no reply comes, after waiting out the time-out once.
    EXPECT_EQ(handler->transact(telegram, 3, reply), 0);
    const auto firstWait = Clock::now() - start;
    EXPECT_GE(firstWait, 240ms);
    // The upper bound shows the wait happens once, not as repeated retries.
    EXPECT_LT(firstWait, 600ms);

    start = Clock::now();
    std::uint8_t output[5] = {};
    // After the silence the handler has given up the connection: reads and writes give -2 without
    // waiting.
    EXPECT_EQ(handler->readMemory(0x1000, output, 5), -2);
    const std::uint8_t data[] = {1};
    EXPECT_EQ(handler->writeMemory(0x1000, data, 1), -2);
    // A null reply buffer is accepted by transact.
    EXPECT_EQ(handler->transact(telegram, 3, nullptr), 0);
    EXPECT_LT(Clock::now() - start, 150ms);
    // status keeps the connect's outcome; giving up the connection later does not change it.
    EXPECT_EQ(handler->status(), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Connection closed by server\nConnection closed by server\nConnection closed by server\n");

    // The closed socket's number goes to the next descriptor; the destructor must not close it.
    const int reused = ::dup(0);
    // Getting the socket's number again proves the handler closed its socket when it gave up.
    EXPECT_EQ(reused, expectedSocket);
    handler.reset();
    // fcntl succeeds only on an open descriptor, so this shows the destructor left the reused
    // number alone.
    EXPECT_NE(::fcntl(reused, F_GETFD), -1);
    ::close(reused);
    EXPECT_EQ(sensor.peer.telegrams().size(), 1u);
}

TEST(TcpHandler, PeerThatClosesGivesConnectionClosedByServer) {
    FixedPeer sensor(Answer::close());
    TcpHandler handler(sensor.address, port);
    testing::internal::CaptureStderr();
    std::uint8_t output[5] = {};
    const auto start = Clock::now();
    // A peer that closes is noticed at once; the handler does not wait out the time-out.
    EXPECT_EQ(handler.readMemory(0x1000, output, 5), -2);
    EXPECT_LT(Clock::now() - start, 200ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Connection closed by server\n");
}

TEST(TcpHandler, FailedConnectGivesStatusOneAndClosesNothingLater) {
    const std::string nobody = uniqueLoopbackAddress();
    testing::internal::CaptureStderr();
    const int expectedSocket = nextDescriptor();
    std::optional<TcpHandler> handler;
    handler.emplace(nobody, port);
    // status 1 marks a failed connect.
    EXPECT_EQ(handler->status(), 1);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::uint8_t telegram[] = {0x01, 0x17, 0x00};
    // transact on a handler that never connected gives 0; the two calls together print only one
    // "Connection closed by server".
    EXPECT_EQ(handler->transact(telegram, 3, reply), 0);
    EXPECT_EQ(handler->transact(telegram, 3, nullptr), 0);
    // The failed connect's socket number goes to the next descriptor; the destructor must not close it.
    const int reused = ::dup(0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error connecting to server\nConnection closed by server\n");
    // The failed connect's socket was closed right away, so its number is free again.
    EXPECT_EQ(reused, expectedSocket);
    handler.reset();
    EXPECT_NE(::fcntl(reused, F_GETFD), -1);
    ::close(reused);
}

TEST(TcpHandler, MalformedAddressFailsToConnect) {
    // An empty string, a name and a five-part dotted address all fail the same way as an
    // unreachable host.
    for (const char* address : {"", "not.an.address", "127.0.0.1.5"}) {
        testing::internal::CaptureStderr();
        TcpHandler handler(address, port);
        EXPECT_EQ(handler.status(), 1) << address;
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error connecting to server\n") << address;
    }
}

// A listener whose accept queue is full drops new connection requests, as an unreachable host would.
TEST(TcpHandler, ConnectThatGetsNoAnswerGivesUpAfterItsBound) {
    const std::string address = uniqueLoopbackAddress();
    // A raw listener at the port, unlike a ScriptedPeer, never accepts, so its queue stays full.
    const int listener = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in local{};
    local.sin_family = AF_INET;
    local.sin_port = htons(port);
    ::inet_pton(AF_INET, address.c_str(), &local.sin_addr);
    ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&local), sizeof local), 0);
    // A backlog of 0 leaves room for the single queued connection the filler takes.
    ASSERT_EQ(::listen(listener, 0), 0);
    const TcpHandler filler(address, port);  // takes the one place in the queue

    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    TcpHandler handler(address, port);
    const auto waited = Clock::now() - start;
    // Whatever the failed connect prints is discarded unchecked.
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(handler.status(), 1);
    // The connect gives up within 100 ms before and 1 s after its bound.
    EXPECT_GE(waited, TcpHandler::connectTimeout - 100ms);
    EXPECT_LT(waited, TcpHandler::connectTimeout + 1s);
    ::close(listener);
}

// Answers the dump's reads with the address bytes as data, except at one address, whose reply is
// scripted by the case.
Answer dumpSensor(const Bytes& telegram, int brokenAddress, const Bytes& brokenReply) {
    // Only read telegrams are answered, so the dump's 01 15 and 01 16 get silence.
    if (telegram.size() < 5 || telegram[1] != 0x02) return Answer::silence();
    // The address comes high byte first, so 10 23 gives 0x1023.
    const int at = telegram[2] << 8 | telegram[3];
    if (at == brokenAddress) return Answer::reply(brokenReply);
    Bytes reply{0x01, 0x82, telegram[2], telegram[3], telegram[4]};
    // The data byte is the address times 3, cut to 8 bits; for example 0x1001 × 3 = 12291, which
    // leaves 0x03.
    for (int i = 0; i < telegram[4]; ++i) reply.push_back(static_cast<std::uint8_t>((at + i) * 3));
    return Answer::reply(reply);
}

TEST(TcpHandler, DumpErrorLogReadsEveryChunkAndReplacesTheFile) {
    const std::string address = uniqueLoopbackAddress();
    ScriptedPeer sensor(address, port, [](const Bytes& telegram) { return dumpSensor(telegram, -1, {}); });
    const TestWorkingDirectory folder;
    // A longer earlier file shows that the dump truncates rather than overwrites in place.
    std::ofstream("elog.binary", std::ios::binary) << std::string(5000, 'x');

    TcpHandler handler(address, port);
    const Bytes dump = handler.dumpErrorLog();
    // The dump covers 2048 bytes from 0x1000, read in chunks of 5 bytes.
    ASSERT_EQ(dump.size(), 2048u);
    for (int offset = 0; offset < 2048; ++offset)
        ASSERT_EQ(dump[offset], static_cast<std::uint8_t>((0x1000 + offset) * 3)) << offset;
    EXPECT_EQ(readFile("elog.binary"), dump);
    // A result of 0 from dumpFailure marks a dump that finished.
    EXPECT_EQ(handler.dumpFailure().result, 0);
}

struct DumpFailureCase {
    const char* name;
    Bytes brokenReply;  // to the read at 0x1023
    std::int32_t result;
};

void PrintTo(const DumpFailureCase& c, std::ostream* out) { *out << c.name; }

class DumpWithAFailedChunk : public testing::TestWithParam<DumpFailureCase> {};

// One bad chunk in the middle: nothing of the dump is returned or written, an earlier "elog.binary" is
// removed (it would pass for this dump), the reads stop there and the connection is given up.
TEST_P(DumpWithAFailedChunk, GivesNothingAndNamesTheChunk) {
    // The eighth chunk in steps of 5: 0x1000 + 35 = 0x1023.
    constexpr int brokenAddress = 0x1000 + 5 * 7;
    const std::string address = uniqueLoopbackAddress();
    const Bytes brokenReply = GetParam().brokenReply;
    ScriptedPeer sensor(address, port, [&brokenReply](const Bytes& telegram) {
        return dumpSensor(telegram, brokenAddress, brokenReply);
    });
    const TestWorkingDirectory folder;
    std::ofstream("elog.binary", std::ios::binary) << "earlier";

    {
        testing::internal::CaptureStderr();
        TcpHandler handler(address, port);
        EXPECT_TRUE(handler.dumpErrorLog().empty());
        // The error text of a failed chunk is discarded unchecked.
        testing::internal::GetCapturedStderr();
        // dumpFailure names the start address of the chunk that failed and that chunk's read
        // result.
        EXPECT_EQ(handler.dumpFailure().address, brokenAddress);
        EXPECT_EQ(handler.dumpFailure().result, GetParam().result);
    }
    EXPECT_FALSE(std::filesystem::exists("elog.binary"));
    // 01 15 and the eight reads up to the broken one; the closed connection takes no 01 16.
    const auto telegrams = sensor.telegrams();
    // Eight reads cover the chunks 0x1000 to 0x1023, so the seventh good chunk is the last one
    // read before the failure.
    ASSERT_EQ(telegrams.size(), 9u);
    EXPECT_EQ(telegrams[8], (Bytes{0x01, 0x02, 0x10, 0x23, 0x05}));
}

INSTANTIATE_TEST_SUITE_P(
    TcpHandler, DumpWithAFailedChunk,
    testing::Values(DumpFailureCase{"OneByteShort", {0x01, 0x82, 0x10, 0x23, 0x05, 1, 2, 3, 4}, -3},
                    DumpFailureCase{"WrongEcho", {0x01, 0x82, 0x10, 0x24, 0x05, 1, 2, 3, 4, 5}, -5}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(TcpHandler, DumpErrorLogOnAFailedConnectionGivesNothingAndWritesNoFile) {
    const TestWorkingDirectory folder;
    testing::internal::CaptureStderr();
    // A fresh loopback address with no peer makes the connect fail.
    TcpHandler handler(uniqueLoopbackAddress(), port);
    const Bytes dump = handler.dumpErrorLog();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(dump.empty());
    // The failure is reported at the first chunk with -2, since no read could be sent.
    EXPECT_EQ(handler.dumpFailure().address, 0x1000);
    EXPECT_EQ(handler.dumpFailure().result, -2);
    EXPECT_FALSE(std::filesystem::exists("elog.binary"));
}

}  // namespace
