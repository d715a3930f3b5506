#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <tuple>

#include "net/SensorIdentity.h"
#include "tests/net/IdentityValues.h"
#include "tests/net/SimulatedSensor.h"

// The identity read-out and the settings writes against the simulated sensor over real TCP.
namespace {

TEST(SensorIdentityWithSensor, ReadsTheWholeIdentity) {
    SimulatedSensor sim;
    GUIProgress progress;
    progress.running = true;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(sensorIp, sim.address());
    EXPECT_EQ(sensorInfo.uid, "0x8a1b2c3d");
    EXPECT_EQ(sensorInfo.fwVersion, "2.10.a.0");
    EXPECT_EQ(sensorInfo.itemNumber, "12345");
    EXPECT_EQ(sensorInfo.serialNumber, "678901");
    EXPECT_EQ(sensorInfo.deviceName, "sensor-1");
    EXPECT_EQ(sensorInfo.fAddress, 42);
    EXPECT_EQ(progress.messageCount(), 9);
    EXPECT_EQ(progress.message(8), "gsi: get f address finished");
}

TEST(SensorIdentityWithSensor, NegativeNumbersAndOtherValues) {
    SimOptions options;
    options.uid = 0x00000001;
    options.fwVersion = "0.0.ff.1";
    options.itemNumber = -1;
    options.serialNumber = INT32_MIN;
    options.fAddress = 65535;
    options.deviceName = "";
    SimulatedSensor sim(options);
    GUIProgress progress;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.uid, "0x00000001");
    EXPECT_EQ(sensorInfo.fwVersion, "0.0.ff.1");
    EXPECT_EQ(sensorInfo.itemNumber, "-1");
    EXPECT_EQ(sensorInfo.serialNumber, "-2147483648");
    EXPECT_EQ(sensorInfo.deviceName, "");
    EXPECT_EQ(sensorInfo.fAddress, 65535);
}

TEST(SensorIdentityWithSensor, RepliesSplitIntoOneByteSegmentsGiveTheSameIdentity) {
    SimOptions options;
    options.replySegmentBytes = 1;
    options.segmentPauseMs = 1;
    SimulatedSensor sim(options);
    sensorInfo = SensorInfo{};
    GUIProgress progress;
    EXPECT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(identityValues(sensorInfo),
              (std::vector<std::string>{"0x8a1b2c3d", "2.10.a.0", "12345", "678901", "sensor-1", "42"}));
}

TEST(SensorIdentityWithSensor, RepliesOneByteShortEndFalseAndClearTheIdentity) {
    SimOptions options;
    options.fault = SimFault::shortReply;
    SimulatedSensor sim(options);
    sensorInfo = earlierIdentity();
    GUIProgress progress;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Reply incomplete: 5 of 6 bytes\n", 0), 0u);
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(sensorIp, "");
    EXPECT_EQ(progress.message(progress.messageCount() - 1), "gsi: ret false");
}

// Each reader alone against replies one byte short: it reports the reply as not whole and decodes
// nothing of it.
struct ShortReaderCase {
    const char* name;
    std::string (*read)(TcpHandler&);
    std::string nothing;     // what the reader gives for a reply that is not whole
    std::string deviceName;  // the name the sensor holds
};

void PrintTo(const ShortReaderCase& c, std::ostream* out) { *out << c.name; }

class ShortReplyToOneReader : public testing::TestWithParam<ShortReaderCase> {};

TEST_P(ShortReplyToOneReader, IsNotWholeAndDecodesNothing) {
    SimOptions options;
    options.fault = SimFault::shortReply;
    options.deviceName = GetParam().deviceName;
    SimulatedSensor sim(options);
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    ASSERT_EQ(handler.status(), 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(GetParam().read(handler), GetParam().nothing);
    EXPECT_EQ(testing::internal::GetCapturedStderr().rfind("Reply incomplete: ", 0), 0u);
    EXPECT_FALSE(handler.lastReplyWhole());
}

INSTANTIATE_TEST_SUITE_P(
    SensorIdentityWithSensor, ShortReplyToOneReader,
    testing::Values(ShortReaderCase{"Uid", readUid, "0x", "sensor-1"},
                    ShortReaderCase{"FwVersion", readFwVersion, "", "sensor-1"},
                    ShortReaderCase{"ItemNumber", readItemNumber, "0", "sensor-1"},
                    ShortReaderCase{"SerialNumber", readSerialNumber, "0", "sensor-1"},
                    // The name reply has no length: only one short of its two leading bytes is known
                    // to be incomplete (a name one byte short reads as a shorter name).
                    ShortReaderCase{"EmptyDeviceName", readDeviceName, "", ""},
                    ShortReaderCase{"FAddress",
                                    [](TcpHandler& handler) { return std::to_string(readFAddress(handler)); },
                                    "0", "sensor-1"}),
    [](const auto& info) { return std::string(info.param.name); });

struct LateByteCase {
    const char* name;
    std::uint8_t command;  // the command whose replies are each followed by the stray byte
    int lateByteMs;
};

void PrintTo(const LateByteCase& c, std::ostream* out) { *out << c.name; }

// The stray byte follows each reply to one command, and every reply of the sensor comes whole, in 1-byte
// or in 3-byte pieces.
using LateByteRow = std::tuple<LateByteCase, int>;

class LateByteAfterAReply : public testing::TestWithParam<LateByteRow> {};

// Whenever the stray byte comes (with its reply, before the next telegram goes out, or ahead of the next
// reply's first byte), the read is never true with a value the sensor did not send: a later reply of
// the same read always meets the byte, so the read fails and keeps nothing.
TEST_P(LateByteAfterAReply, NeverGivesAWrongIdentity) {
    const auto& [row, pieces] = GetParam();
    SimOptions options;
    options.fault = SimFault::lateByte;
    options.faultCommand = row.command;
    options.lateByteMs = row.lateByteMs;
    options.replySegmentBytes = pieces;
    SimulatedSensor sim(options);
    sensorInfo = earlierIdentity();
    GUIProgress progress;
    testing::internal::CaptureStderr();
    const bool read = getSensorInfo(sim.address(), &progress);
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    if (read) {
        EXPECT_EQ(identityValues(sensorInfo),
                  (std::vector<std::string>{"0x8a1b2c3d", "2.10.a.0", "12345", "678901", "sensor-1", "42"}));
    }
    EXPECT_FALSE(read) << diagnostics;
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(sensorIp, "");
    EXPECT_EQ(progress.message(progress.messageCount() - 1), "gsi: ret false");
}

// The name reply has no length: it ends after a quiet spell, within the 250 ms bound of its own
// telegram, so a byte 300 ms after it can only be a stray one, which then meets the F-address reply.
// The other replies are whole at their length; their stray byte comes 100 ms after them, far inside the
// next reply's wait.
INSTANTIATE_TEST_SUITE_P(SensorIdentityWithSensor, LateByteAfterAReply,
                         testing::Combine(testing::Values(LateByteCase{"Uid", 0x01, 100},
                                                          LateByteCase{"FwVersion", 0x0E, 100},
                                                          LateByteCase{"MemoryRead", 0x02, 100},
                                                          LateByteCase{"DeviceName", 0x17, 300}),
                                          testing::Values(0, 1, 3)),
                         [](const auto& info) {
                             const int pieces = std::get<1>(info.param);
                             return std::string(std::get<0>(info.param).name) +
                                    (pieces == 0 ? "WholeReplies"
                                                 : "In" + std::to_string(pieces) + "BytePieces");
                         });

// The sensor read before is not the one at the new address: none of its identity stays.
TEST(SensorIdentityWithSensor, RefusedConnectionClearsTheEarlierIdentity) {
    SimulatedSensor good;
    GUIProgress first;
    ASSERT_TRUE(getSensorInfo(good.address(), &first));
    SimOptions options;
    options.fault = SimFault::refuseConnection;
    SimulatedSensor refusing(options);
    GUIProgress second;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(refusing.address(), &second));
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sensorIp, "");
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(second.message(2), "gsi: ret false");
}

TEST(SensorIdentityWithSensor, DeviceNameWriteIsStoredAndReadBack) {
    SimulatedSensor sim;
    sensorIp = sim.address();
    EXPECT_TRUE(writeDeviceName("line-7-station-b"));
    EXPECT_EQ(sim.server().deviceName(), "line-7-station-b");
    GUIProgress progress;
    ASSERT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.deviceName, "line-7-station-b");
}

TEST(SensorIdentityWithSensor, FAddressWriteIsStoredAndReadBack) {
    SimulatedSensor sim;
    sensorIp = sim.address();
    EXPECT_TRUE(writeFAddress(300));
    EXPECT_EQ(sim.sensor.memory().fAddress(), 300);
    GUIProgress progress;
    ASSERT_TRUE(getSensorInfo(sim.address(), &progress));
    EXPECT_EQ(sensorInfo.fAddress, 300);
}

TEST(SensorIdentityWithSensor, WritesFailOnAFaultySensor) {
    SimOptions options;
    options.fault = SimFault::shortReply;
    SimulatedSensor sim(options);
    sensorIp = sim.address();
    EXPECT_FALSE(writeDeviceName("other"));
    EXPECT_FALSE(writeFAddress(300));

    sim.server().setFault(SimFault::refuseConnection);
    testing::internal::CaptureStderr();
    EXPECT_FALSE(writeDeviceName("other"));
    EXPECT_FALSE(writeFAddress(301));
    testing::internal::GetCapturedStderr();
}

TEST(SensorIdentityWithSensor, Command17ReachesTheSensor) {
    SimulatedSensor sim;
    std::atomic<int> calls{0};
    sim.server().setCommand17Handler([&calls] { calls.fetch_add(1); });
    sensorIp = sim.address();
    sendCommand17(nullptr);
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    while (calls == 0 && std::chrono::steady_clock::now() < bound)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    EXPECT_EQ(calls, 1);
    EXPECT_EQ(sim.server().telegrams(), (std::vector<std::vector<std::uint8_t>>{{0x01, 0x11}}));
}

}  // namespace
