#include <gtest/gtest.h>

#include <chrono>
#include <fstream>
#include <iterator>
#include <thread>

#include "net/SensorIdentity.h"
#include "net/TcpHandler.h"
#include "tests/net/SimulatedSensor.h"
#include "tests/net/TestWorkingDirectory.h"

// The command client against the simulated sensor over real TCP.
namespace {

using namespace std::chrono_literals;
using Bytes = std::vector<std::uint8_t>;
using Clock = std::chrono::steady_clock;
// Where replies come in pieces, the wait for the whole reply: far beyond what a loaded machine adds.
constexpr std::chrono::milliseconds pieceBound = 20s;

SimOptions withFault(SimFault fault) {
    SimOptions options;
    options.fault = fault;
    return options;
}

TEST(TcpHandlerWithSensor, DumpErrorLogReadsTheLogInAddressOrderAndWritesElogBinary) {
    const TestWorkingDirectory folder;
    SimulatedSensor sim;
    Bytes log(2048);
    for (std::size_t i = 0; i < log.size(); ++i) log[i] = static_cast<std::uint8_t>(i * 7 + i / 256);
    ASSERT_TRUE(sim.sensor.memory().loadErrorLog(log));

    Bytes dump;
    {
        TcpHandler handler(sim.address(), TcpHandler::commandPort);
        ASSERT_EQ(handler.status(), 0);
        dump = handler.dumpErrorLog();
    }
    EXPECT_EQ(dump, log);
    std::ifstream file("elog.binary", std::ios::binary);
    EXPECT_EQ(Bytes(std::istreambuf_iterator<char>(file), {}), log);

    std::vector<Bytes> expected{{0x01, 0x15}};
    for (int offset = 0; offset < 2048; offset += 5) {
        const int address = 0x1000 + offset;
        expected.push_back({0x01, 0x02, static_cast<std::uint8_t>(address >> 8),
                            static_cast<std::uint8_t>(address & 0xFF), 0x05});
    }
    expected.push_back({0x01, 0x16});
    EXPECT_EQ(expected.size(), 412u);
    // The closing 01 16 gets no reply, so the sensor may still be taking it in.
    for (int i = 0; i < 200 && sim.server().telegrams().size() < expected.size(); ++i)
        std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sim.server().telegrams(), expected);
}

TEST(TcpHandlerWithSensor, SilentSensorClosesTheHandlerAtTheFirstTelegram) {
    SimulatedSensor sim(withFault(SimFault::noReply));
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    ASSERT_EQ(handler.status(), 0);
    testing::internal::CaptureStderr();
    std::uint8_t output[5] = {};
    auto start = Clock::now();
    EXPECT_EQ(handler.readMemory(0x1000, output, 5), -2);
    EXPECT_GE(Clock::now() - start, 240ms);
    start = Clock::now();
    for (int i = 0; i < 20; ++i) EXPECT_EQ(handler.readMemory(0x1000, output, 5), -2);
    // Twenty waits would take five seconds.
    EXPECT_LT(Clock::now() - start, 2500ms);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sim.server().telegrams().size(), 1u);
}

// The sensor answers far inside the 250 ms bound, then far beyond it, so that a busy machine cannot
// move a reply across it.
TEST(TcpHandlerWithSensor, ReplyWithinTheTimeOutIsTakenAndALaterOneIsNot) {
    SimOptions options;
    options.replyDelayMs = 25;
    SimulatedSensor sim(options);
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    std::uint8_t output[4] = {};
    EXPECT_EQ(handler.readMemory(0x005D, output, 4), 0);
    EXPECT_EQ(Bytes(output, output + 4), (Bytes{0x39, 0x30, 0x00, 0x00}));

    sim.server().setReplyDelayMs(2500);
    testing::internal::CaptureStderr();
    EXPECT_EQ(handler.readMemory(0x005D, output, 4), -2);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Connection closed by server\n");
}

TEST(TcpHandlerWithSensor, MemoryWritesAreEchoedAndReadBack) {
    SimulatedSensor sim;
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    const std::uint8_t data[] = {0x80, 0xFF, 0x00, 0x7E};
    EXPECT_EQ(handler.writeMemory(0x0200, data, 4), 0);
    std::uint8_t output[4] = {};
    EXPECT_EQ(handler.readMemory(0x0200, output, 4), 0);
    EXPECT_EQ(Bytes(output, output + 4), Bytes(data, data + 4));
    EXPECT_EQ(sim.sensor.memory().read(0x0200, 4), Bytes(data, data + 4));
}

TEST(TcpHandlerWithSensor, GuardedMemoryNeedsUnlockWrite) {
    SimulatedSensor sim;
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    const std::uint8_t value[] = {0x2C, 0x01};
    EXPECT_EQ(handler.writeMemory(0x5800, value, 2), -5);  // echoes the unchanged value
    EXPECT_EQ(sim.sensor.memory().fAddress(), 42);
    EXPECT_EQ(handler.unlockWrite(), 0);
    EXPECT_EQ(handler.writeMemory(0x5800, value, 2), 0);
    EXPECT_EQ(sim.sensor.memory().fAddress(), 300);
}

struct FaultCase {
    const char* name;
    SimFault fault;
    std::int32_t readResult;
    std::int32_t writeResult;
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class MemoryFault : public testing::TestWithParam<FaultCase> {};

// Read and write each on a connection of its own: a reply that is not whole ends its connection.
TEST_P(MemoryFault, GivesTheResultCode) {
    SimulatedSensor sim(withFault(GetParam().fault));
    testing::internal::CaptureStderr();
    std::uint8_t output[4] = {0x77, 0x77, 0x77, 0x77};
    {
        TcpHandler handler(sim.address(), TcpHandler::commandPort);
        EXPECT_EQ(handler.readMemory(0x005D, output, 4), GetParam().readResult);
    }
    {
        TcpHandler handler(sim.address(), TcpHandler::commandPort);
        const std::uint8_t data[] = {1, 2};
        EXPECT_EQ(handler.writeMemory(0x0300, data, 2), GetParam().writeResult);
    }
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(Bytes(output, output + 4), Bytes(4, 0x77));
}

INSTANTIATE_TEST_SUITE_P(TcpHandlerWithSensor, MemoryFault,
                         testing::Values(FaultCase{"WrongEcho", SimFault::wrongEcho, -5, -5},
                                         FaultCase{"ShortReply", SimFault::shortReply, -3, -3},
                                         FaultCase{"LongReply", SimFault::longReply, -4, -4},
                                         FaultCase{"NoReply", SimFault::noReply, -2, -2}),
                         [](const auto& info) { return std::string(info.param.name); });

// A 5000-byte name reply overflows the 1024-byte buffer: it fails like a short one and ends the
// connection, so none of its tail is taken for the version reply asked for next.
TEST(TcpHandlerWithSensor, ReplyOverflowingTheBufferFailsAndEndsTheConnection) {
    SimOptions options;
    options.fault = SimFault::longReply;
    options.faultCommand = 0x17;
    options.faultExtraBytes = 5000 - 10;  // 01 97 "sensor-1" and the rest
    SimulatedSensor sim(options);
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    ASSERT_EQ(handler.status(), 0);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::uint8_t name[] = {0x01, 0x17, 0x00};
    const std::uint8_t version[] = {0x01, 0x0E, 0x00};
    testing::internal::CaptureStderr();
    EXPECT_EQ(handler.transact(name, sizeof name, reply), 0);
    EXPECT_FALSE(handler.lastReplyWhole());
    EXPECT_EQ(handler.transact(version, sizeof version, reply), 0);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    EXPECT_EQ(diagnostics, "Reply too long: more than 1024 bytes\nConnection closed by server\n");
    EXPECT_EQ(sim.server().telegrams().size(), 1u);
}

// A reply one byte longer than its layout, that byte sent a little after the rest: whenever it comes
// (with the reply, before the next telegram, or ahead of the next reply's first byte), it is never the
// start of the next reply.
TEST(TcpHandlerWithSensor, LateTailOfALongReplyIsNeverTheNextReply) {
    SimOptions options;
    options.fault = SimFault::longReply;
    options.faultCommand = 0x0E;
    options.replySegmentBytes = 1;
    options.segmentPauseMs = 5;
    SimulatedSensor sim(options);
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    ASSERT_EQ(handler.status(), 0);
    std::uint8_t reply[TcpHandler::replyBufferSize];
    const std::uint8_t version[] = {0x01, 0x0E, 0x00};
    const std::uint8_t uid[] = {0x01, 0x01, 0x01, 0x00};
    testing::internal::CaptureStderr();
    handler.transact(version, sizeof version, reply);  // whole or too long, as the tail's timing has it
    EXPECT_EQ(handler.transact(uid, sizeof uid, reply), 0);
    EXPECT_FALSE(handler.lastReplyWhole());
    testing::internal::GetCapturedStderr();
}

// Replies cut into 1-byte segments with a pause between them are taken whole, byte for byte.
TEST(TcpHandlerWithSensor, RepliesSplitIntoOneByteSegmentsGiveTheSameBytes) {
    const TestWorkingDirectory folder;
    SimOptions options;
    options.replySegmentBytes = 1;
    options.segmentPauseMs = 1;
    SimulatedSensor sim(options);
    Bytes log(2048);
    for (std::size_t i = 0; i < log.size(); ++i) log[i] = static_cast<std::uint8_t>(i * 13 + i / 256);
    ASSERT_TRUE(sim.sensor.memory().loadErrorLog(log));

    // The cutting is under test, not the sensor's 250 ms: a busy machine may stretch the pauses.
    TcpHandler handler(sim.address(), TcpHandler::commandPort, pieceBound);
    std::uint8_t output[4] = {};
    EXPECT_EQ(handler.readMemory(0x0061, output, 4), 0);
    EXPECT_EQ(Bytes(output, output + 4), (Bytes{0xF5, 0x5B, 0x0A, 0x00}));
    const std::uint8_t data[] = {0x80, 0xFF, 0x00, 0x7E};
    EXPECT_EQ(handler.writeMemory(0x0200, data, 4), 0);
    EXPECT_EQ(handler.dumpErrorLog(), log);
    EXPECT_TRUE(handler.lastReplyWhole());
}

struct WriteReplyCase {
    const char* name;
    WriteReply form;
    int pieces;  // 0: each reply whole, else cut into pieces of this many bytes
};

void PrintTo(const WriteReplyCase& c, std::ostream* out) { *out << c.name; }

class WriteReplyForm : public testing::TestWithParam<WriteReplyCase> {};

// A sensor answers memory writes with the plain echo or framed by 01 83, whole or cut: a write, the
// write guard, a guarded write and the F-address write are taken with either, and the bytes are stored.
TEST_P(WriteReplyForm, IsTakenByEveryWrite) {
    SimOptions options;
    options.writeReply = GetParam().form;
    options.replySegmentBytes = GetParam().pieces;
    SimulatedSensor sim(options);
    TcpHandler handler(sim.address(), TcpHandler::commandPort, pieceBound);
    ASSERT_EQ(handler.status(), 0);
    const std::uint8_t data[] = {0x80, 0xFF, 0x00, 0x7E};
    EXPECT_EQ(handler.writeMemory(0x0200, data, 4), 0);
    EXPECT_EQ(handler.unlockWrite(), 0);
    const std::uint8_t value[] = {0x02, 0x01};
    EXPECT_EQ(handler.writeMemory(0x5800, value, 2), 0);
    EXPECT_TRUE(handler.lastReplyWhole());
    EXPECT_EQ(sim.sensor.memory().read(0x0200, 4), Bytes(data, data + 4));
    EXPECT_EQ(sim.sensor.memory().fAddress(), 258);
    // The identity page's F-address write, on a connection of its own.
    sensorIp = sim.address();
    EXPECT_TRUE(writeFAddress(300));
    EXPECT_EQ(sim.sensor.memory().fAddress(), 300);
}

INSTANTIATE_TEST_SUITE_P(TcpHandlerWithSensor, WriteReplyForm,
                         testing::Values(WriteReplyCase{"PlainWhole", WriteReply::plain, 0},
                                         WriteReplyCase{"PlainInOneBytePieces", WriteReply::plain, 1},
                                         WriteReplyCase{"PlainInThreeBytePieces", WriteReply::plain, 3},
                                         WriteReplyCase{"FramedWhole", WriteReply::framed, 0},
                                         WriteReplyCase{"FramedInOneBytePieces", WriteReply::framed, 1},
                                         WriteReplyCase{"FramedInThreeBytePieces", WriteReply::framed, 3}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(TcpHandlerWithSensor, RefusedConnectionGivesStatusOne) {
    SimulatedSensor sim(withFault(SimFault::refuseConnection));
    testing::internal::CaptureStderr();
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Error connecting to server\n");
    EXPECT_EQ(handler.status(), 1);
}

TEST(TcpHandlerWithSensor, ManyConnectionsInARow) {
    SimulatedSensor sim;
    for (int i = 0; i < 20; ++i) {
        TcpHandler handler(sim.address(), TcpHandler::commandPort);
        std::uint8_t output[4] = {};
        ASSERT_EQ(handler.readMemory(0x0061, output, 4), 0);
        ASSERT_EQ(output[0] | output[1] << 8 | output[2] << 16, 678901);
    }
}

}  // namespace
