#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <ostream>
#include <thread>

#include "sim/Sensor.h"
#include "tests/sim/TestClient.h"

namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

// A free port on an address of this folder's own, so the cases run in parallel with everyone else's.
constexpr const char* kAddress = "127.0.2.1";

SimOptions testOptions() {
    SimOptions options;
    options.address = kAddress;
    options.tcpPort = 0;
    return options;
}

class CommandServerTest : public ::testing::Test {
  protected:
    void startSensor(SimOptions options = testOptions()) {
        sensor_ = std::make_unique<Sensor>(options);
        Bytes log(DeviceMemory::kErrorLogSize);
        for (std::size_t i = 0; i < log.size(); ++i) {
            log[i] = static_cast<std::uint8_t>(i * 7);
        }
        ASSERT_TRUE(sensor_->memory().loadErrorLog(log));
        ASSERT_TRUE(sensor_->start());
    }
    Sensor& sensor() { return *sensor_; }
    std::unique_ptr<TestClient> connect() {
        return std::make_unique<TestClient>(kAddress, sensor_->commandServer().port());
    }
    // Waits until `condition` holds; the bound only ends a wait for what never comes, far beyond the
    // few milliseconds the server takes on a quiet machine.
    template <class Condition>
    static bool waitUntil(Condition condition) {
        const auto deadline = Clock::now() + 10s;
        while (!condition()) {
            if (Clock::now() > deadline) {
                return false;
            }
            std::this_thread::sleep_for(1ms);
        }
        return true;
    }
    // Waits until the server has logged `count` telegrams, so that the next send arrives alone.
    bool waitForTelegrams(std::size_t count) {
        return waitUntil([&] { return sensor_->commandServer().telegrams().size() >= count; });
    }

    std::unique_ptr<Sensor> sensor_;
};

struct ReplyCase {
    const char* name;
    Bytes telegram;
    Bytes reply;
};

void PrintTo(const ReplyCase& c, std::ostream* out) { *out << c.name; }

class ReplyLayoutTest : public CommandServerTest, public ::testing::WithParamInterface<ReplyCase> {};

TEST_P(ReplyLayoutTest, AnswersWithDocumentedLayout) {
    startSensor();
    auto client = connect();
    ASSERT_TRUE(client->connected());
    std::optional<Bytes> reply = client->exchange(GetParam().telegram);
    ASSERT_TRUE(reply.has_value());
    EXPECT_EQ(*reply, GetParam().reply);
}

// Defaults: UID 8a1b2c3d, version 2.10.a.0, item 12345, serial 678901 (0x000A5BF5), name sensor-1,
// F-address 42; the error log holds byte i * 7 at offset i.
INSTANTIATE_TEST_SUITE_P(
    Commands, ReplyLayoutTest,
    ::testing::Values(
        ReplyCase{"Uid", {0x01, 0x01, 0x01, 0x00}, {0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A}},
        ReplyCase{"UidWithoutTrailingZero", {0x01, 0x01, 0x01}, {0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A}},
        ReplyCase{"FwVersionHighPartLast", {0x01, 0x0E, 0x00}, {0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}},
        ReplyCase{"ItemNumber",
                  {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00},
                  {0x01, 0x82, 0x00, 0x5D, 0x04, 0x39, 0x30, 0x00, 0x00}},
        ReplyCase{"SerialNumber",
                  {0x01, 0x02, 0x00, 0x61, 0x04, 0x00},
                  {0x01, 0x82, 0x00, 0x61, 0x04, 0xF5, 0x5B, 0x0A, 0x00}},
        ReplyCase{"FAddressSevenBytes",
                  {0x01, 0x02, 0x58, 0x00, 0x02, 0x00},
                  {0x01, 0x82, 0x58, 0x00, 0x02, 0x2A, 0x00}},
        ReplyCase{"ErrorLogChunk",
                  {0x01, 0x02, 0x10, 0x05, 0x05},
                  {0x01, 0x82, 0x10, 0x05, 0x05, 35, 42, 49, 56, 63}},
        ReplyCase{"LastErrorLogBytes",
                  {0x01, 0x02, 0x17, 0xFD, 0x03},
                  {0x01, 0x82, 0x17, 0xFD, 0x03, 0xEB, 0xF2, 0xF9}},
        ReplyCase{"ReadOfNothing", {0x01, 0x02, 0x12, 0x34, 0x00}, {0x01, 0x82, 0x12, 0x34, 0x00}},
        ReplyCase{"ReadAtTopOfMemory", {0x01, 0x02, 0xFF, 0xFF, 0x01}, {0x01, 0x82, 0xFF, 0xFF, 0x01, 0x00}},
        ReplyCase{"DeviceName", {0x01, 0x17, 0x00}, concat({0x01, 0x97}, textBytes("sensor-1"))},
        ReplyCase{"WriteEchoesAddressAndData",
                  {0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF},
                  {0x00, 0x10, 0x02, 0x80, 0xFF}},
        ReplyCase{"WriteWithTrailingZero",
                  {0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF, 0x00},
                  {0x00, 0x10, 0x02, 0x80, 0xFF}},
        ReplyCase{"GuardWriteIsStoredAndEchoed",
                  {0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C},
                  {0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C}},
        ReplyCase{"SetNameEchoesNameWithoutZero", concat(concat({0x01, 0x18}, textBytes("sensor-2")), {0x00}),
                  concat({0x01, 0x98}, textBytes("sensor-2"))}),
    [](const ::testing::TestParamInfo<ReplyCase>& info) { return std::string(info.param.name); });

TEST_F(CommandServerTest, StoredNameAndWrittenBytesOutliveTheConnection) {
    startSensor();
    {
        auto client = connect();
        ASSERT_TRUE(client->exchange(concat(concat({0x01, 0x18}, textBytes("line-7")), {0x00})).has_value());
        ASSERT_TRUE(client->exchange({0x01, 0x03, 0x20, 0x00, 0x03, 0x0A, 0x0B, 0x0C}).has_value());
    }
    auto client = connect();
    EXPECT_EQ(client->exchange({0x01, 0x17, 0x00}), concat({0x01, 0x97}, textBytes("line-7")));
    EXPECT_EQ(client->exchange({0x01, 0x02, 0x20, 0x00, 0x03, 0x00}),
              (Bytes{0x01, 0x82, 0x20, 0x00, 0x03, 0x0A, 0x0B, 0x0C}));
    EXPECT_EQ(sensor().commandServer().deviceName(), "line-7");
}

TEST_F(CommandServerTest, FAddressWritableOnlyAfterGuardOnTheSameConnection) {
    startSensor();
    const Bytes write300 = {0x01, 0x03, 0x58, 0x00, 0x02, 0x2C, 0x01, 0x00};
    const Bytes guard = {0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C};
    {
        auto client = connect();
        // Locked: nothing changes and the echo shows the stored 42.
        EXPECT_EQ(client->exchange(write300), (Bytes{0x58, 0x00, 0x02, 0x2A, 0x00}));
        // A near miss of the guard does not unlock, nor does a write that only overlaps the F-address.
        ASSERT_TRUE(client->exchange({0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3D}).has_value());
        EXPECT_EQ(client->exchange({0x01, 0x03, 0x57, 0xFF, 0x02, 0x11, 0x22}),
                  (Bytes{0x57, 0xFF, 0x02, 0x00, 0x2A}));
        EXPECT_EQ(sensor().memory().fAddress(), 42);

        ASSERT_TRUE(client->exchange(guard).has_value());
        EXPECT_EQ(client->exchange(write300), (Bytes{0x58, 0x00, 0x02, 0x2C, 0x01}));
        EXPECT_EQ(sensor().memory().fAddress(), 300);
    }
    auto next = connect();
    EXPECT_EQ(next->exchange({0x01, 0x03, 0x58, 0x00, 0x02, 0x07, 0x00, 0x00}),
              (Bytes{0x58, 0x00, 0x02, 0x2C, 0x01}));
    EXPECT_EQ(sensor().memory().fAddress(), 300);
}

TEST_F(CommandServerTest, ReplyLessCommandsAreTakenSilently) {
    startSensor();
    std::atomic<int> command17Calls{0};
    sensor().commandServer().setCommand17Handler([&] { ++command17Calls; });
    auto client = connect();
    std::size_t logged = 0;
    for (const Bytes& telegram :
         {Bytes{0x01, 0x15}, Bytes{0x01, 0x16}, Bytes{0x01, 0x11}, Bytes{0x01, 0x16, 0x00}}) {
        ASSERT_TRUE(client->send(telegram));
        ASSERT_TRUE(waitForTelegrams(++logged));
    }
    EXPECT_EQ(command17Calls.load(), 1);
    // Nothing was queued for them: the next reply is the UID's own.
    EXPECT_EQ(client->exchange({0x01, 0x01, 0x01, 0x00}), (Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A}));
}

TEST_F(CommandServerTest, TelegramAfterReplyLessOneInTheSameReceiveIsAnswered) {
    startSensor();
    auto client = connect();
    // The dump's opening telegram and its first read may reach the sensor as one segment.
    std::optional<Bytes> reply = client->exchange({0x01, 0x15, 0x01, 0x02, 0x10, 0x00, 0x05});
    EXPECT_EQ(reply, (Bytes{0x01, 0x82, 0x10, 0x00, 0x05, 0, 7, 14, 21, 28}));
    EXPECT_EQ(sensor().commandServer().telegrams(),
              (std::vector<Bytes>{{0x01, 0x15}, {0x01, 0x02, 0x10, 0x00, 0x05}}));
}

TEST_F(CommandServerTest, MalformedTelegramsGetNoReplyAndServingGoesOn) {
    startSensor();
    const std::vector<Bytes> malformed = {
        {0x01},                                      // no command
        {0x02, 0x01, 0x01, 0x00},                    // wrong start byte
        {0x01, 0x02, 0x00, 0x5D},                    // read without length
        {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00, 0x00},  // read with an extra byte
        {0x01, 0x02, 0x00, 0x5D, 0x04, 0x07},        // read with a non-zero extra byte
        {0x01, 0x02, 0xFF, 0xFF, 0x02},              // read past the top of memory
        {0x01, 0x03, 0x00, 0x10},                    // write without length
        {0x01, 0x03, 0x00, 0x10, 0x05, 0x01, 0x02},  // write with less data than its length
        {0x01, 0x03, 0xFF, 0xFF, 0x02, 0x01, 0x02},  // write past the top of memory
        {0x01, 0x01, 0x02, 0x00},                    // UID request with the wrong selector
        {0x01, 0x01},                                // UID request without selector
        {0x01, 0x0E, 0x05},                          // version request with payload
        {0x01, 0x15, 0x05},                          // dump bracket with payload
        {0x01, 0x7F},                                // unknown command
    };
    auto client = connect();
    std::size_t logged = 0;
    for (const Bytes& telegram : malformed) {
        SCOPED_TRACE(::testing::PrintToString(telegram));
        ASSERT_TRUE(client->send(telegram));
        ASSERT_TRUE(waitForTelegrams(++logged));
        // Had the bad telegram been answered, that answer would come first.
        EXPECT_EQ(client->exchange({0x01, 0x0E, 0x00}), (Bytes{0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
        ++logged;
    }
    EXPECT_EQ(sensor().memory().read(0x0010, 2), (Bytes{0x00, 0x00}));
}

struct FaultCase {
    const char* name;
    SimFault fault;
    Bytes telegram;
    std::optional<Bytes> reply;  // nothing: no reply at all
};

void PrintTo(const FaultCase& c, std::ostream* out) { *out << c.name; }

class FaultTest : public CommandServerTest, public ::testing::WithParamInterface<FaultCase> {};

TEST_P(FaultTest, ShapesTheReply) {
    SimOptions options = testOptions();
    options.fault = GetParam().fault;
    startSensor(options);
    auto client = connect();
    ASSERT_TRUE(client->connected());
    // The receive waits far longer than any reply takes, so only a reply that never comes is missing.
    EXPECT_EQ(client->exchange(GetParam().telegram), GetParam().reply);
}

INSTANTIATE_TEST_SUITE_P(
    Faults, FaultTest,
    ::testing::Values(FaultCase{"NoReply", SimFault::noReply, {0x01, 0x01, 0x01, 0x00}, std::nullopt},
                      FaultCase{"ShortReplyLosesLastByte",
                                SimFault::shortReply,
                                {0x01, 0x01, 0x01, 0x00},
                                Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B}},
                      FaultCase{"LongReplyGainsAByte",
                                SimFault::longReply,
                                {0x01, 0x01, 0x01, 0x00},
                                Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A, 'x'}},
                      FaultCase{"ShortFAddressReply",
                                SimFault::shortReply,
                                {0x01, 0x02, 0x58, 0x00, 0x02, 0x00},
                                Bytes{0x01, 0x82, 0x58, 0x00, 0x02, 0x2A}},
                      FaultCase{"WrongEchoOfRead",
                                SimFault::wrongEcho,
                                {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00},
                                Bytes{0x01, 0x82, 0x00, 0x5E, 0x04, 0x39, 0x30, 0x00, 0x00}},
                      FaultCase{"WrongEchoOfWrite",
                                SimFault::wrongEcho,
                                {0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF},
                                Bytes{0x00, 0x11, 0x02, 0x80, 0xFF}},
                      FaultCase{"WrongEchoLeavesNameAlone",
                                SimFault::wrongEcho,
                                {0x01, 0x17, 0x00},
                                concat({0x01, 0x97}, textBytes("sensor-1"))}),
    [](const ::testing::TestParamInfo<FaultCase>& info) { return std::string(info.param.name); });

// The reply comes in order and whole; its last byte cannot leave before the pauses between the
// segments have passed.
TEST_F(CommandServerTest, SplitReplyComesWholeAfterThePausesBetweenItsSegments) {
    SimOptions options = testOptions();
    options.replySegmentBytes = 2;
    options.segmentPauseMs = 60;
    startSensor(options);
    auto client = connect();
    ASSERT_TRUE(client->connected());
    const auto start = Clock::now();
    ASSERT_TRUE(client->send({0x01, 0x02, 0x00, 0x5D, 0x04, 0x00}));
    const Bytes reply = client->receiveAtLeast(9);
    EXPECT_GE(Clock::now() - start, 4 * 60ms);  // five segments, four pauses
    EXPECT_EQ(reply, (Bytes{0x01, 0x82, 0x00, 0x5D, 0x04, 0x39, 0x30, 0x00, 0x00}));
}

TEST_F(CommandServerTest, ShortReplyFaultAppliesToASplitReplyToo) {
    SimOptions options = testOptions();
    options.replySegmentBytes = 1;
    options.segmentPauseMs = 0;
    options.fault = SimFault::shortReply;
    startSensor(options);
    auto client = connect();
    ASSERT_TRUE(client->send({0x01, 0x01, 0x01, 0x00}));
    const Bytes reply = client->receiveAtLeast(5);
    EXPECT_EQ(reply, (Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B}));
    EXPECT_EQ(client->receive(300), std::nullopt);  // and nothing after it
}

// Only the chosen command's replies are faulty; the telegrams before and after it are answered as usual.
TEST_F(CommandServerTest, FaultCommandLimitsTheFaultToThatCommand) {
    SimOptions options = testOptions();
    options.fault = SimFault::longReply;
    options.faultCommand = 0x17;
    options.faultExtraBytes = 4992;
    startSensor(options);
    auto client = connect();
    EXPECT_EQ(client->exchange({0x01, 0x0E, 0x00}), (Bytes{0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
    ASSERT_TRUE(client->send({0x01, 0x17, 0x00}));
    const Bytes reply = client->receiveAtLeast(5002);
    EXPECT_EQ(reply, concat(concat({0x01, 0x97}, textBytes("sensor-1")), Bytes(4992, 'x')));
    EXPECT_EQ(client->exchange({0x01, 0x0E, 0x00}), (Bytes{0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
}

// One byte 01 follows each reply to the chosen command, the chosen time after it, and before the reply
// to the next telegram; other replies have none.
TEST_F(CommandServerTest, LateByteFollowsOnlyTheChosenCommandsReplyAfterItsDelay) {
    SimOptions options = testOptions();
    options.fault = SimFault::lateByte;
    options.faultCommand = 0x0E;
    options.lateByteMs = 150;
    startSensor(options);
    auto client = connect();
    const Bytes version = {0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02};
    const Bytes uid = {0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A};
    const auto sent = Clock::now();
    ASSERT_TRUE(client->send({0x01, 0x0E, 0x00}));
    EXPECT_EQ(client->receiveAtLeast(7), concat(version, {0x01}));
    EXPECT_GE(Clock::now() - sent, 150ms);
    // A stray byte after the UID reply would come before the next version reply.
    ASSERT_TRUE(client->send({0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(client->receiveAtLeast(6), uid);
    ASSERT_TRUE(client->send({0x01, 0x0E, 0x00}));
    EXPECT_EQ(client->receiveAtLeast(7), concat(version, {0x01}));
}

// The late byte follows the last segment of a split reply, and the next telegram waits for it.
TEST_F(CommandServerTest, LateByteComesAfterTheWholeSplitReplyAndBeforeTheNextReply) {
    SimOptions options = testOptions();
    options.fault = SimFault::lateByte;
    options.faultCommand = 0x01;
    options.lateByteMs = 50;
    options.replySegmentBytes = 3;
    startSensor(options);
    auto client = connect();
    ASSERT_TRUE(client->send({0x01, 0x01, 0x01, 0x00}));
    ASSERT_TRUE(waitForTelegrams(1));
    ASSERT_TRUE(client->send({0x01, 0x0E, 0x00}));
    EXPECT_EQ(client->receiveAtLeast(13),
              (Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A, 0x01, 0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
}

// Some sensors frame their write replies with 01 83 like every other reply; the echo is the same.
TEST_F(CommandServerTest, FramedWriteRepliesCarryStartByteAndCommandEcho) {
    SimOptions options = testOptions();
    options.writeReply = WriteReply::framed;
    startSensor(options);
    auto client = connect();
    EXPECT_EQ(client->exchange({0x01, 0x03, 0x00, 0x10, 0x02, 0x80, 0xFF}),
              (Bytes{0x01, 0x83, 0x00, 0x10, 0x02, 0x80, 0xFF}));
    EXPECT_EQ(client->exchange({0x01, 0x03, 0x58, 0x00, 0x02, 0x2C, 0x01, 0x00}),
              (Bytes{0x01, 0x83, 0x58, 0x00, 0x02, 0x2A, 0x00}));  // locked: the stored value
    EXPECT_EQ(client->exchange({0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C}),
              (Bytes{0x01, 0x83, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C}));
    EXPECT_EQ(client->exchange({0x01, 0x03, 0x58, 0x00, 0x02, 0x2C, 0x01, 0x00}),
              (Bytes{0x01, 0x83, 0x58, 0x00, 0x02, 0x2C, 0x01}));
    EXPECT_EQ(sensor().memory().fAddress(), 300);
    // Only write replies change.
    EXPECT_EQ(client->exchange({0x01, 0x02, 0x00, 0x10, 0x02}),
              (Bytes{0x01, 0x82, 0x00, 0x10, 0x02, 0x80, 0xFF}));
}

TEST_F(CommandServerTest, NoReplyFaultStillCarriesOutTheWrite) {
    SimOptions options = testOptions();
    options.fault = SimFault::noReply;
    startSensor(options);
    ASSERT_NE(sensor().memory().read(0x0010, 1), Bytes{0x5A});
    auto client = connect();
    EXPECT_EQ(client->exchange({0x01, 0x03, 0x00, 0x10, 0x01, 0x5A}, 200), std::nullopt);
    // No reply tells when the write is done: the memory itself does.
    EXPECT_TRUE(waitUntil([&] { return sensor().memory().read(0x0010, 1) == Bytes{0x5A}; }));
}

TEST_F(CommandServerTest, RefuseFaultRefusesEveryConnect) {
    SimOptions options = testOptions();
    options.fault = SimFault::refuseConnection;
    startSensor(options);
    ASSERT_NE(sensor().commandServer().port(), 0);
    for (int i = 0; i < 3; ++i) {
        auto client = connect();
        EXPECT_FALSE(client->connected());
        EXPECT_EQ(client->connectError(), ECONNREFUSED);
    }
}

TEST_F(CommandServerTest, RefuseFaultSetWhileServingClosesNewConnectionsAtOnce) {
    startSensor();
    sensor().commandServer().setFault(SimFault::refuseConnection);
    auto client = connect();
    ASSERT_TRUE(client->connected());
    EXPECT_EQ(client->exchange({0x01, 0x0E, 0x00}), Bytes{});  // closed by the peer
    sensor().commandServer().setFault(SimFault::none);
    EXPECT_EQ(connect()->exchange({0x01, 0x0E, 0x00}), (Bytes{0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
}

TEST_F(CommandServerTest, ReplyDelayHoldsEveryReply) {
    SimOptions options = testOptions();
    options.replyDelayMs = 150;
    startSensor(options);
    auto client = connect();
    for (int i = 0; i < 2; ++i) {
        auto sent = Clock::now();
        EXPECT_TRUE(client->exchange({0x01, 0x0E, 0x00}, 2000).has_value());
        EXPECT_GE(Clock::now() - sent, 150ms);
    }
    // A delay beyond the tool's 250 ms receive looks like a missing reply to it.
    sensor().commandServer().setReplyDelayMs(400);
    EXPECT_EQ(client->exchange({0x01, 0x0E, 0x00}, 250), std::nullopt);
}

TEST_F(CommandServerTest, StopIsPromptWithOpenConnectionAndPendingDelay) {
    SimOptions options = testOptions();
    options.replyDelayMs = 30000;
    startSensor(options);
    auto idle = connect();
    auto waiting = connect();
    ASSERT_TRUE(waiting->send({0x01, 0x0E, 0x00}));
    ASSERT_TRUE(waitForTelegrams(1));
    auto stopping = Clock::now();
    sensor().stop();
    EXPECT_LT(Clock::now() - stopping, 1s);
    EXPECT_EQ(waiting->receive(1000), Bytes{});  // closed without a reply
    EXPECT_FALSE(connect()->connected());
}

TEST_F(CommandServerTest, LogKeepsEveryTelegramInOrderAcrossConnections) {
    startSensor();
    const std::vector<Bytes> first = {{0x01, 0x01, 0x01, 0x00}, {0x01, 0x7F}, {0x01, 0x0E, 0x00}};
    const std::vector<Bytes> second = {{0x01, 0x17, 0x00}, {0x01, 0x16}};
    std::size_t logged = 0;
    for (const auto* telegrams : {&first, &second}) {
        auto client = connect();
        for (const Bytes& telegram : *telegrams) {
            ASSERT_TRUE(client->send(telegram));
            ASSERT_TRUE(waitForTelegrams(++logged));
        }
    }
    EXPECT_EQ(sensor().commandServer().telegrams(),
              (std::vector<Bytes>{first[0], first[1], first[2], second[0], second[1]}));
    EXPECT_EQ(sensor().commandServer().connectionCount(), 2u);
}

TEST_F(CommandServerTest, ManyOperationsInARow) {
    startSensor();
    // A whole error-log dump on one connection, then a run of short connections.
    auto client = connect();
    Bytes dumped;
    for (int offset = 0; offset < 2048; offset += 5) {
        const int address = 0x1000 + offset;
        const auto length = static_cast<std::uint8_t>(std::min(5, 2048 - offset));
        std::optional<Bytes> reply = client->exchange({0x01, 0x02, static_cast<std::uint8_t>(address >> 8),
                                                       static_cast<std::uint8_t>(address), length});
        ASSERT_TRUE(reply.has_value());
        ASSERT_EQ(reply->size(), 5u + length);
        dumped.insert(dumped.end(), reply->begin() + 5, reply->end());
    }
    EXPECT_EQ(dumped, sensor().memory().errorLog());
    for (int i = 0; i < 50; ++i) {
        EXPECT_EQ(connect()->exchange({0x01, 0x01, 0x01, 0x00}), (Bytes{0x01, 0x81, 0x3D, 0x2C, 0x1B, 0x8A}));
    }
}

TEST_F(CommandServerTest, SecondServerOnTheSameAddressAndPortFailsToStart) {
    startSensor();
    SimOptions options = testOptions();
    options.tcpPort = sensor().commandServer().port();
    Sensor second(options);
    EXPECT_FALSE(second.start());
}

TEST_F(CommandServerTest, RestartAfterStopServesAgain) {
    startSensor();
    CommandServer& server = sensor().commandServer();
    server.stop();
    ASSERT_TRUE(server.start());
    EXPECT_EQ(TestClient(kAddress, server.port()).exchange({0x01, 0x0E, 0x00}),
              (Bytes{0x01, 0x8E, 0x00, 0x0A, 0x10, 0x02}));
}

TEST_F(CommandServerTest, Command17HandlerMayStopTheServer) {
    startSensor();
    CommandServer& server = sensor().commandServer();
    server.setCommand17Handler([&] { server.stop(); });
    auto client = connect();
    ASSERT_TRUE(client->send({0x01, 0x11}));
    EXPECT_EQ(client->receive(2000), Bytes{});  // the server ended and closed the connection
    server.stop();                              // joins
}

}  // namespace
