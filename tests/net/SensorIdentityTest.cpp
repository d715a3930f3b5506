/*
 * Checks the sensor identity routines against a ScriptedPeer that listens on a fresh loopback
 * address at the command port and answers each telegram it receives through a lambda. The request
 * builders are compared byte for byte. getSensorInfo runs six request/reply exchanges whose
 * results land in the shared globals sensorInfo and sensorIp, and it reports each stage to a
 * GUIProgress. A silent, missing, short, long or out-of-step reply must leave the record equal to
 * a default SensorInfo and sensorIp empty. The write helpers take their address from sensorIp, so
 * each test sets it before calling them.
 */
#include "net/SensorIdentity.h"

#include <gtest/gtest.h>

#include <chrono>
#include <thread>

#include "tests/net/IdentityValues.h"
#include "tests/net/LoopbackAddress.h"
#include "tests/net/ScriptedPeer.h"

namespace {

using namespace std::chrono_literals;
using Answer = ScriptedPeer::Answer;
using Clock = std::chrono::steady_clock;

// Runs a builder that takes no value into a 1024-byte buffer, then copies out as many bytes as the
// builder reports in length.
Bytes built(void (*build)(std::uint8_t*, std::int32_t&)) {
    std::uint8_t request[1024];
    std::int32_t length = -1;
    build(request, length);
    return Bytes(request, request + length);
}

// Collects the progress messages by index, from 0 to messageCount() - 1, so that a whole stage
// sequence can be compared at once.
std::vector<std::string> messagesOf(GUIProgress& progress) {
    std::vector<std::string> messages;
    for (std::int32_t i = 0; i < progress.messageCount(); ++i) messages.push_back(progress.message(i));
    return messages;
}

TEST(SensorIdentity, FixedTelegramsCarryTheirBytes) {
    // Each request starts with 01 and a command byte. Memory reads are 01 02, a two-byte address
    // high byte first (00 5D, 00 61, 58 00), a byte count (04 or 02) and a trailing 00.
    EXPECT_EQ(built(buildUidRequest), (Bytes{0x01, 0x01, 0x01, 0x00}));
    EXPECT_EQ(built(buildFwVersionRequest), (Bytes{0x01, 0x0E, 0x00}));
    EXPECT_EQ(built(buildItemNumberRequest), (Bytes{0x01, 0x02, 0x00, 0x5D, 0x04, 0x00}));
    EXPECT_EQ(built(buildSerialNumberRequest), (Bytes{0x01, 0x02, 0x00, 0x61, 0x04, 0x00}));
    EXPECT_EQ(built(buildDeviceNameRequest), (Bytes{0x01, 0x17, 0x00}));
    EXPECT_EQ(built(buildFAddressRequest), (Bytes{0x01, 0x02, 0x58, 0x00, 0x02, 0x00}));

    std::uint8_t request[1024];
    std::int32_t length = 0;
    // A name write is 01 18, the name's bytes and a 00 terminator: "sensor-1" has 8 bytes, so the
    // request has 11.
    buildWriteDeviceNameRequest(request, length, "sensor-1");
    EXPECT_EQ(Bytes(request, request + length),
              (Bytes{0x01, 0x18, 0x73, 0x65, 0x6E, 0x73, 0x6F, 0x72, 0x2D, 0x31, 0x00}));
    // 2 header bytes, 1021 name bytes and the terminator come to 1024 and fill the buffer exactly.
    // With 1022 bytes the request would need 1025, so the builder reports length 0 instead.
    buildWriteDeviceNameRequest(request, length, std::string(1021, 'n'));
    EXPECT_EQ(length, 1024);
    buildWriteDeviceNameRequest(request, length, std::string(1022, 'n'));
    EXPECT_EQ(length, 0);
    // The value follows 01 03 58 00 02 in two bytes, low byte first: 300 = 0x012C gives 2C 01. For
    // 0x12345 only the low 16 bits, 0x2345, are kept, giving 45 23.
    buildWriteFAddressRequest(request, length, 300);
    EXPECT_EQ(Bytes(request, request + length), (Bytes{0x01, 0x03, 0x58, 0x00, 0x02, 0x2C, 0x01, 0x00}));
    buildWriteFAddressRequest(request, length, 0x12345);
    EXPECT_EQ(Bytes(request, request + length), (Bytes{0x01, 0x03, 0x58, 0x00, 0x02, 0x45, 0x23, 0x00}));
}

// A sensor whose replies carry the values of the decoding examples, each behind its own frame.
Answer exampleSensor(const Bytes& telegram, const Bytes& fAddressReply) {
    // A reply repeats 01 and the command byte with its high bit set (01→81, 0E→8E, 17→97). The UID
    // bytes 78 56 34 12 are expected as "0x12345678", so they are read low byte first.
    if (telegram == Bytes{0x01, 0x01, 0x01, 0x00}) return Answer::reply({0x01, 0x81, 0x78, 0x56, 0x34, 0x12});
    if (telegram == Bytes{0x01, 0x0E, 0x00}) return Answer::reply({0x01, 0x8E, 0x04, 0x03, 0x02, 0x01});
    // A memory-read reply echoes 01 82, the address and the count. FF FF FF FF is expected as
    // "-1", so these four bytes are taken as a signed value.
    if (telegram == Bytes{0x01, 0x02, 0x00, 0x5D, 0x04, 0x00})
        return Answer::reply({0x01, 0x82, 0x00, 0x5D, 0x04, 0xFF, 0xFF, 0xFF, 0xFF});
    // 00 00 00 80 is read low byte first as 0x80000000, which as a signed 32-bit value is
    // -2147483648.
    if (telegram == Bytes{0x01, 0x02, 0x00, 0x61, 0x04, 0x00})
        return Answer::reply({0x01, 0x82, 0x00, 0x61, 0x04, 0x00, 0x00, 0x00, 0x80});
    // The name is the bytes after the 01 97 frame, here "sens".
    if (telegram == Bytes{0x01, 0x17, 0x00}) return Answer::reply({0x01, 0x97, 0x73, 0x65, 0x6E, 0x73});
    // The caller supplies the F-address reply, so each case can vary it alone.
    if (telegram == Bytes{0x01, 0x02, 0x58, 0x00, 0x02, 0x00}) return Answer::reply(fAddressReply);
    // Any other telegram gets no reply.
    return Answer::silence();
}

// One F-address read: the reply bytes to send and the value the read is expected to decode from
// them.
struct FAddressCase {
    const char* name;
    Bytes reply;
    std::int32_t fAddress;
};

// Makes gtest print the case's name instead of its raw bytes.
void PrintTo(const FAddressCase& c, std::ostream* out) { *out << c.name; }

class IdentityDecoding : public testing::TestWithParam<FAddressCase> {};

TEST_P(IdentityDecoding, FollowsTheReplyLayouts) {
    const std::string address = uniqueLoopbackAddress();
    const Bytes fReply = GetParam().reply;
    // fReply is declared before sensor, so it outlives the peer whose callback refers to it.
    ScriptedPeer sensor(address, TcpHandler::commandPort,
                        [&fReply](const Bytes& telegram) { return exampleSensor(telegram, fReply); });
    GUIProgress progress;
    // Set beforehand, so the test shows that a successful read clears running.
    progress.running = true;
    EXPECT_TRUE(getSensorInfo(address, &progress));
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(sensorIp, address);
    EXPECT_EQ(sensorInfo.uid, "0x12345678");
    EXPECT_EQ(sensorInfo.fwVersion, "1.2.3.4");
    EXPECT_EQ(sensorInfo.itemNumber, "-1");
    EXPECT_EQ(sensorInfo.serialNumber, "-2147483648");
    EXPECT_EQ(sensorInfo.deviceName, "sens");
    EXPECT_EQ(sensorInfo.fAddress, GetParam().fAddress);
    // None of the six requests reads a MAC, so its text stays empty.
    EXPECT_EQ(sensorInfo.mac.text, "");
    // A successful run reports nine stages in this order and no "gsi: ret false".
    EXPECT_EQ(messagesOf(progress),
              (std::vector<std::string>{"gsi: start", "gsi: tcphandler created", "gsi: actual routine",
                                        "gsi: getuid finished", "gsi: get fw version finished",
                                        "gsi: get item number finished", "gsi: get serial number finished",
                                        "gsi: get device name finished", "gsi: get f address finished"}));
}

// 2A 00 decodes to 42. FF FF decodes to 65535, not -1, so the two F-address bytes are read
// unsigned, low byte first.
INSTANTIATE_TEST_SUITE_P(
    SensorIdentity, IdentityDecoding,
    testing::Values(FAddressCase{"SevenByteFAddress", {0x01, 0x82, 0x58, 0x00, 0x02, 0x2A, 0x00}, 42},
                    FAddressCase{"HighFAddressByte", {0x01, 0x82, 0x58, 0x00, 0x02, 0xFF, 0xFF}, 65535}),
    [](const auto& info) { return std::string(info.param.name); });

TEST(SensorIdentity, SilentSensorEndsFalseAndClearsTheIdentity) {
    const std::string address = uniqueLoopbackAddress();
    ScriptedPeer sensor(address, TcpHandler::commandPort, [](const Bytes&) { return Answer::silence(); });
    // A filled-in record from an earlier read, so that the clearing is visible.
    sensorInfo = earlierIdentity();
    GUIProgress progress;
    // stderr is captured only to keep diagnostics out of the test output; its text is not checked
    // here.
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_FALSE(getSensorInfo(address, &progress));
    const auto waited = Clock::now() - start;
    testing::internal::GetCapturedStderr();
    // Only the first reply is waited for; the closed handler answers the other five at once (waiting for
    // them would take five times 250 ms more).
    EXPECT_LT(waited, 1250ms);
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(sensorIp, "");
    // The peer sees only the UID request; no later telegram goes out.
    EXPECT_EQ(sensor.telegrams().size(), 1u);
    EXPECT_EQ(progress.message(progress.messageCount() - 1), "gsi: ret false");
}

// The F-address reply is the only one one byte short: the five values read before it are not taken
// either, and the previous sensor's are gone.
TEST(SensorIdentity, LastReplyOneByteShortClearsTheWholeIdentity) {
    // The F-address reply lacks its last byte: 6 of the 7 bytes its layout has.
    const std::string address = uniqueLoopbackAddress();
    ScriptedPeer sensor(address, TcpHandler::commandPort, [](const Bytes& telegram) {
        return exampleSensor(telegram, {0x01, 0x82, 0x58, 0x00, 0x02, 0x2A});
    });
    sensorInfo = earlierIdentity();
    GUIProgress progress;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(address, &progress));
    // The diagnostic gives the count received and the count the layout needs.
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Reply incomplete: 6 of 7 bytes\n");
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(sensorIp, "");
    // "get f address finished" comes before "ret false", so the failure is decided only after all
    // six reads, not at the short one.
    EXPECT_EQ(messagesOf(progress),
              (std::vector<std::string>{"gsi: start", "gsi: tcphandler created", "gsi: actual routine",
                                        "gsi: getuid finished", "gsi: get fw version finished",
                                        "gsi: get item number finished", "gsi: get serial number finished",
                                        "gsi: get device name finished", "gsi: get f address finished",
                                        "gsi: ret false"}));
}

// One spoilt exchange: which request it hits, what the peer answers instead, and the first
// diagnostic line expected.
struct SpoiltReply {
    const char* name;
    Bytes telegram;  // the request whose reply is spoilt
    Answer answer;
    const char* diagnostic;  // the first line on stderr
};

void PrintTo(const SpoiltReply& c, std::ostream* out) { *out << c.name; }

class SpoiltIdentityReply : public testing::TestWithParam<SpoiltReply> {};

// One reply missing, short or too long: the read ends false and no value of it, nor of the sensor read
// before, is left in the record.
TEST_P(SpoiltIdentityReply, EndsFalseAndClearsTheIdentity) {
    const std::string address = uniqueLoopbackAddress();
    const SpoiltReply spoilt = GetParam();
    // spoilt is declared before sensor, so the callback's reference stays valid while the peer
    // runs.
    ScriptedPeer sensor(address, TcpHandler::commandPort, [&spoilt](const Bytes& telegram) {
        if (telegram == spoilt.telegram) return spoilt.answer;
        return exampleSensor(telegram, {0x01, 0x82, 0x58, 0x00, 0x02, 0x2A, 0x00});
    });
    sensorInfo = earlierIdentity();
    // Any non-empty address, so the test shows that a failed read empties sensorIp.
    sensorIp = "127.0.0.1";
    GUIProgress progress;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(address, &progress));
    const std::string diagnostics = testing::internal::GetCapturedStderr();
    // Only the first line of stderr is compared; whatever follows it is ignored.
    EXPECT_EQ(diagnostics.substr(0, diagnostics.find('\n')), spoilt.diagnostic);
    EXPECT_EQ(identityValues(sensorInfo), identityValues(SensorInfo{}));
    EXPECT_EQ(sensorIp, "");
    EXPECT_EQ(progress.message(progress.messageCount() - 1), "gsi: ret false");
}

// "out of step" shows the received header against the due one in lowercase hex: two bytes for a
// plain reply, five for a memory read. A memory read whose address differs gets "another address"
// instead. A reply longer than its layout, or longer than the 1024-byte buffer, gets "too long".
INSTANTIATE_TEST_SUITE_P(
    SensorIdentity, SpoiltIdentityReply,
    testing::Values(SpoiltReply{"ItemNumberMissing",
                                {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00},
                                Answer::silence(),
                                "Connection closed by server"},
                    SpoiltReply{"ItemNumberOneByteShort",
                                {0x01, 0x02, 0x00, 0x5D, 0x04, 0x00},
                                Answer::reply({0x01, 0x82, 0x00, 0x5D, 0x04, 0xFF, 0xFF, 0xFF}),
                                "Reply incomplete: 8 of 9 bytes"},
                    SpoiltReply{"UidOneByteLong",
                                {0x01, 0x01, 0x01, 0x00},
                                Answer::reply({0x01, 0x81, 0x78, 0x56, 0x34, 0x12, 0x00}),
                                "Reply too long: more than 6 bytes"},
                    // A byte ahead of the reply (the late tail of the one before) is never part of it.
                    SpoiltReply{"UidBehindAStrayByte",
                                {0x01, 0x01, 0x01, 0x00},
                                Answer::reply({0x01, 0x01, 0x81, 0x78, 0x56, 0x34}),
                                "Reply out of step: 01 01 where 01 81 was due"},
                    SpoiltReply{"VersionWithAnotherCommandEcho",
                                {0x01, 0x0E, 0x00},
                                Answer::reply({0x01, 0x81, 0x04, 0x03, 0x02, 0x01}),
                                "Reply out of step: 01 81 where 01 8e was due"},
                    SpoiltReply{"SerialNumberOfAnotherAddress",
                                {0x01, 0x02, 0x00, 0x61, 0x04, 0x00},
                                Answer::reply({0x01, 0x82, 0x00, 0x5D, 0x04, 0x00, 0x00, 0x00, 0x80}),
                                "Reply for another address: 01 82 00 5d 04 where 01 82 00 61 04 was due"},
                    SpoiltReply{"FAddressOfAnotherLength",
                                {0x01, 0x02, 0x58, 0x00, 0x02, 0x00},
                                Answer::reply({0x01, 0x82, 0x58, 0x00, 0x01, 0x2A, 0x00}),
                                "Reply out of step: 01 82 58 00 01 where 01 82 58 00 02 was due"},
                    SpoiltReply{"DeviceNameWithoutItsFrame",
                                {0x01, 0x17, 0x00},
                                Answer::reply({0x97, 0x73, 0x65, 0x6E, 0x73}),
                                "Reply out of step: 97 73 where 01 97 was due"},
                    SpoiltReply{"EightByteFAddress",
                                {0x01, 0x02, 0x58, 0x00, 0x02, 0x00},
                                Answer::reply({0x01, 0x82, 0x58, 0x00, 0x02, 0x2A, 0x00, 0x00}),
                                "Reply too long: more than 7 bytes"},
                    SpoiltReply{"DeviceNameOverflowingTheBuffer",
                                {0x01, 0x17, 0x00},
                                Answer::reply(
                                    [] {
                                        // 01 97 followed by 4998 'x' bytes, 5000 in all, well past
                                        // the 1024-byte buffer.
                                        Bytes name{0x01, 0x97};
                                        name.resize(5000, 'x');
                                        return name;
                                    }()),
                                "Reply too long: more than 1024 bytes"}),
    [](const auto& info) { return std::string(info.param.name); });

// Nothing listens on the fresh address, so the connect fails. The stages stop after "tcphandler
// created" with "ret false".
TEST(SensorIdentity, FailedConnectClearsTheIdentityAndTheAddress) {
    sensorInfo = earlierIdentity();
    sensorIp = "127.0.0.1";
    const std::string nobody = uniqueLoopbackAddress();
    GUIProgress progress;
    progress.running = true;
    testing::internal::CaptureStderr();
    EXPECT_FALSE(getSensorInfo(nobody, &progress));
    testing::internal::GetCapturedStderr();
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(sensorIp, "");
    // The record is read through sensorInfoCopy here, not through the global itself.
    EXPECT_EQ(identityValues(sensorInfoCopy()), identityValues(SensorInfo{}));
    EXPECT_EQ(messagesOf(progress),
              (std::vector<std::string>{"gsi: start", "gsi: tcphandler created", "gsi: ret false"}));
}

// A reply one byte too long still decodes as the layout says; the read only learns it was not whole.
TEST(SensorIdentity, EightByteFAddressReplyDecodesAsZero) {
    const std::string address = uniqueLoopbackAddress();
    ScriptedPeer sensor(address, TcpHandler::commandPort, [](const Bytes&) {
        return Answer::reply({0x01, 0x82, 0x58, 0x00, 0x02, 0x2A, 0x00, 0x00});
    });
    // A handler opened directly, so readFAddress can be called on its own, outside getSensorInfo.
    TcpHandler handler(address, TcpHandler::commandPort);
    testing::internal::CaptureStderr();
    EXPECT_EQ(readFAddress(handler), 0);
    testing::internal::GetCapturedStderr();
    // The extra eighth byte shows up only in lastReplyWhole.
    EXPECT_FALSE(handler.lastReplyWhole());
}

TEST(SensorIdentity, SensorInfoCopyKeepsItsValuesWhenTheRecordChanges) {
    sensorInfo = SensorInfo{};
    sensorInfo.deviceName = "first";
    // sensorInfoCopy returns a copy by value, so the later change to the global does not reach it.
    const SensorInfo copy = sensorInfoCopy();
    sensorInfo.deviceName = "second";
    EXPECT_EQ(copy.deviceName, "first");
}

// One reply to the name write and whether writeDeviceName should accept it.
struct NameCase {
    const char* name;
    Answer answer;
    bool result;
};

void PrintTo(const NameCase& c, std::ostream* out) { *out << c.name; }

class DeviceNameWrite : public testing::TestWithParam<NameCase> {};

TEST_P(DeviceNameWrite, ChecksTheStoredNameEcho) {
    sensorIp = uniqueLoopbackAddress();
    // Every telegram gets the case's answer; the test expects exactly one.
    ScriptedPeer sensor(sensorIp, TcpHandler::commandPort, [](const Bytes&) { return GetParam().answer; });
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_EQ(writeDeviceName("sensor-1"), GetParam().result);
    // The write waits at least 500 ms, whatever the answer, including none at all.
    EXPECT_GE(Clock::now() - start, 500ms);
    testing::internal::GetCapturedStderr();
    EXPECT_EQ(sensor.telegrams(),
              (std::vector<Bytes>{{0x01, 0x18, 0x73, 0x65, 0x6E, 0x73, 0x6F, 0x72, 0x2D, 0x31, 0x00}}));
}

// The accepted echo: 01 98 (0x18 with its high bit set), then "sensor-1" without the request's 00
// terminator.
const Bytes nameEcho{0x01, 0x98, 0x73, 0x65, 0x6E, 0x73, 0x6F, 0x72, 0x2D, 0x31};

// Only the exact echo counts. A trailing zero, the request's own command byte 18, a different last
// character, a single byte or a closed connection all fail.
INSTANTIATE_TEST_SUITE_P(SensorIdentity, DeviceNameWrite,
                         testing::Values(NameCase{"ExactEcho", Answer::reply(nameEcho), true},
                                         NameCase{"EchoWithTrailingZero", Answer::reply([] {
                                                      Bytes b = nameEcho;
                                                      b.push_back(0);
                                                      return b;
                                                  }()),
                                                  false},
                                         NameCase{"WrongCommandByte", Answer::reply([] {
                                                      Bytes b = nameEcho;
                                                      b[1] = 0x18;
                                                      return b;
                                                  }()),
                                                  false},
                                         NameCase{"OtherName",
                                                  Answer::reply({0x01, 0x98, 0x73, 0x65, 0x6E, 0x73, 0x6F,
                                                                 0x72, 0x2D, 0x32}),
                                                  false},
                                         NameCase{"OneByte", Answer::reply({0x01}), false},
                                         NameCase{"NoReply", Answer::close(), false}),
                         [](const auto& info) { return std::string(info.param.name); });

// No peer is listening. Each of the three calls prints one connect error and sends nothing.
TEST(SensorIdentity, WritesWithoutSensorSendNothingAndFail) {
    sensorIp = uniqueLoopbackAddress();
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_FALSE(writeDeviceName("sensor-1"));
    EXPECT_FALSE(writeFAddress(300));
    // A null progress is allowed here.
    sendCommand17(nullptr);
    // No settling waits without a connection (they would take 900 ms).
    EXPECT_LT(Clock::now() - start, 800ms);
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "Error connecting to server\nError connecting to server\nError connecting to server\n");
}

TEST(SensorIdentity, OverlongNameIsRefusedWithoutConnecting) {
    sensorIp = uniqueLoopbackAddress();
    ScriptedPeer sensor(sensorIp, TcpHandler::commandPort, [](const Bytes&) { return Answer::silence(); });
    // 1022 bytes is the length for which the builder reports 0, so the write fails before any
    // connection is made.
    EXPECT_FALSE(writeDeviceName(std::string(1022, 'n')));
    // Gives the peer time to record a telegram, had one been sent.
    std::this_thread::sleep_for(20ms);
    EXPECT_TRUE(sensor.telegrams().empty());
}

// An empty reply stands for silence from the peer.
struct FAddressWriteCase {
    const char* name;
    Bytes reply;
    bool result;
};

void PrintTo(const FAddressWriteCase& c, std::ostream* out) { *out << c.name; }

class FAddressWrite : public testing::TestWithParam<FAddressWriteCase> {};

TEST_P(FAddressWrite, SendsTheGuardFirstAndChecksTheLastTwoBytes) {
    sensorIp = uniqueLoopbackAddress();
    const Bytes reply = GetParam().reply;
    ScriptedPeer sensor(sensorIp, TcpHandler::commandPort, [&reply](const Bytes& telegram) {
        // The guard telegram is recognised by A5 at index 5. Its reply repeats the telegram from
        // the third byte onward.
        if (telegram.size() > 5 && telegram[5] == 0xA5)
            return Answer::reply({0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C});
        return reply.empty() ? Answer::silence() : Answer::reply(reply);
    });
    testing::internal::CaptureStderr();
    const auto start = Clock::now();
    EXPECT_EQ(writeFAddress(300), GetParam().result);
    // Both writes together take at least 400 ms, with or without a reply.
    EXPECT_GE(Clock::now() - start, 400ms);
    testing::internal::GetCapturedStderr();
    // The guard write to address 00 00 with four bytes goes first, and only then the F-address
    // write of 300 (2C 01).
    EXPECT_EQ(sensor.telegrams(), (std::vector<Bytes>{{0x01, 0x03, 0x00, 0x00, 0x04, 0xA5, 0x5A, 0xC3, 0x3C},
                                                      {0x01, 0x03, 0x58, 0x00, 0x02, 0x2C, 0x01, 0x00}}));
}

// The reply to the F-address write is the plain echo or the echo framed by 01 83; it counts only when
// it echoes this write whole and ends in the value.
INSTANTIATE_TEST_SUITE_P(
    SensorIdentity, FAddressWrite,
    testing::Values(
        FAddressWriteCase{"FullEcho", {0x58, 0x00, 0x02, 0x2C, 0x01}, true},
        FAddressWriteCase{"FramedEcho", {0x01, 0x83, 0x58, 0x00, 0x02, 0x2C, 0x01}, true},
        FAddressWriteCase{"FramedEchoOfAnotherValue", {0x01, 0x83, 0x58, 0x00, 0x02, 0x2A, 0x00}, false},
        FAddressWriteCase{"ReplyEndingInTheValueWithoutTheEcho", {0x01, 0x83, 0xEE, 0x2C, 0x01}, false},
        FAddressWriteCase{"ReplyShortOfTheEcho", {0x2C, 0x01}, false},
        FAddressWriteCase{"OtherValue", {0x58, 0x00, 0x02, 0x2A, 0x00}, false},
        FAddressWriteCase{"OneByte", {0x2C}, false}, FAddressWriteCase{"NoReply", {}, false}),
    [](const auto& info) { return std::string(info.param.name); });

// sendCommand17 sends only 01 11 and returns in under 200 ms without waiting for a reply.
TEST(SensorIdentity, SendCommand17SendsTheTwoBytesAndWaitsForNothing) {
    sensorIp = uniqueLoopbackAddress();
    ScriptedPeer sensor(sensorIp, TcpHandler::commandPort, [](const Bytes&) { return Answer::silence(); });
    GUIProgress progress;
    const auto start = Clock::now();
    sendCommand17(&progress);
    EXPECT_LT(Clock::now() - start, 200ms);
    // The telegram may reach the peer after the call has returned, so the test polls for up to 10
    // s.
    const auto bound = Clock::now() + 10s;
    while (sensor.telegrams().empty() && Clock::now() < bound) std::this_thread::sleep_for(5ms);
    EXPECT_EQ(sensor.telegrams(), (std::vector<Bytes>{{0x01, 0x11}}));
    // Nothing is reported to the progress object.
    EXPECT_EQ(progress.messageCount(), 0);
}

}  // namespace
