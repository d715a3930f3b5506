// The error-log read end to end: the simulated sensor holds a page ring in its log memory and answers
// over loopback; the tool reads its identity and log, decodes it by the shipped "pnio.dev", and saves
// and loads .kel files.
#include <gtest/gtest.h>

#include <filesystem>

#include "errorlog/DeviceFile.h"
#include "errorlog/ErrorLogOperations.h"
#include "net/SensorIdentity.h"
#include "sim/ErrorLogRing.h"
#include "sim/Sensor.h"
#include "tests/errorlog/ErrorLogTestSupport.h"
#include "tests/net/IdentityValues.h"
#include "tests/net/TestWorkingDirectory.h"

namespace fs = std::filesystem;

namespace {

// The fields of an ErrorLogRow that the tests compare; the printer shows code in hex, so failures
// read like the case tables.
struct ExpectedRow {
    std::uint16_t time;
    std::uint32_t errorNumber;
    std::uint32_t code;
    std::wstring text;
    std::wstring valueText;

    bool operator==(const ExpectedRow&) const = default;
    friend std::ostream& operator<<(std::ostream& os, const ExpectedRow& row) {
        return os << row.time << " " << row.errorNumber << " 0x" << std::hex << row.code << std::dec << " "
                  << testing::PrintToString(row.text) << " " << testing::PrintToString(row.valueText);
    }
};

// Maps decoded rows onto ExpectedRow so that a whole table compares in one EXPECT_EQ.
std::vector<ExpectedRow> shown(const std::vector<ErrorLogRow>& rows) {
    std::vector<ExpectedRow> result;
    for (const auto& row : rows)
        result.push_back({row.time, row.errorNumber, row.code, row.text, row.valueText});
    return result;
}

// The simulator's ring file for a UID, named by eight lower-case hex digits: 0x8a1b2c3d gives
// "ring-8a1b2c3d.txt" in sim/data of the source tree; the 18-character name fits the 32-byte
// buffer.
std::string ringFile(std::uint32_t uid) {
    char name[32];
    std::snprintf(name, sizeof name, "ring-%08x.txt", uid);
    return std::string(STELVANE_SOURCE_DIR "/sim/data/") + name;
}

// Texts and the unit suffix as the decoder renders them, shared by several ring cases.
const std::wstring overload = L"\u00DCberlast";
const std::wstring underload = L"Unterlast";
const std::wstring temperature = L"Temp.Sensor Diff. Vorwarnung";
const std::wstring supply = L"Spannung: 3V3";
const std::wstring simulated = L"Simulierter Fehler";
const std::wstring degrees = L" \u00B0C";

// The tool against one simulated sensor on a loopback address of its own, in a folder of its own
// that holds a copy of the shipped "pnio.dev".
class ErrorLogRead : public testing::Test {
  protected:
    // folder is constructed before SetUp runs, so the copy lands in the test's own directory.
    void SetUp() override { fs::copy_file(STELVANE_BINARY_DIR "/pnio.dev", deviceFileName); }

    // Starts the sensor and reads its identity, as the node page does before the log is read.
    void startSensor(const std::string& address, std::uint32_t uid, const std::string& ring,
                     SimFault fault = SimFault::none) {
        SimOptions options;
        options.address = address;
        options.uid = uid;
        options.errorLogRing = ring;
        options.fault = fault;
        // The fixture keeps the sensor, so it goes on answering after this helper returns.
        sensor = std::make_unique<Sensor>(options);
        ASSERT_TRUE(sensor->start());
        GUIProgress progress;
        progress.running = true;
        // getSensorInfo records the address it reached in sensorIp, which is then checked against
        // the one asked for.
        ASSERT_TRUE(getSensorInfo(address, &progress));
        ASSERT_EQ(sensorIp, address);
    }

    TestWorkingDirectory folder;
    std::unique_ptr<Sensor> sensor;
};

// Each ring case names a simulated UID, a loopback address of its own, and the rows its ring must
// decode to, in order.
struct RingCase {
    const char* name;
    const char* address;
    std::uint32_t uid;
    std::vector<ExpectedRow> rows;
};

void PrintTo(const RingCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogReadRings : public ErrorLogRead, public testing::WithParamInterface<RingCase> {};

TEST_P(ErrorLogReadRings, GivesTheRingsRowsAndTheSameRowsThroughAKelFile) {
    const auto& param = GetParam();
    startSensor(param.address, param.uid, ringFile(param.uid));
    // The ring memory read straight from the file is the reference that the dumped bytes must
    // match byte for byte.
    const auto ringMemory = ErrorLogRing::load(ringFile(param.uid)).memory();

    // One read must give the decoded rows, keep the raw dump in rawErrorLog, and write the same
    // bytes to elog.binary.
    const auto rows = readErrorLog();
    EXPECT_EQ(shown(rows), param.rows);
    EXPECT_EQ(rawErrorLog, ringMemory);
    EXPECT_EQ(readBytes("elog.binary"), ringMemory);

    // The name is given without an extension and the file appears as errorlog.kel, 2304 bytes long
    // for every ring here.
    ASSERT_TRUE(saveErrorLogFile("errorlog"));
    EXPECT_EQ(fs::file_size("errorlog.kel"), 2304u);
    std::int32_t status = 1;
    // status starts at 1 so that the 0 afterwards must come from the load; the rows must survive
    // the round trip unchanged.
    EXPECT_EQ(loadErrorLogFile("errorlog.kel", &status), rows);
    EXPECT_EQ(status, 0);
    // After the load the global errorLog holds the file's description: version 2 with the identity
    // fields filled.
    const auto description = errorLog.descriptionCopy();
    EXPECT_EQ(description.version, 2);
    EXPECT_EQ(description.fwVersion, "2.10.0.0");  // hex "a" is no decimal number
    EXPECT_EQ(description.itemNumber, 12345u);
    EXPECT_EQ(description.serialNumber, 678901u);
}

// Rings whose case name begins with value decode with time 0 in every row, and those beginning
// with time carry the ring's times; the value texts differ in spacing by error ("-20.0 %" against
// "-20.0%").
INSTANTIATE_TEST_SUITE_P(Rings, ErrorLogReadRings,
                         testing::Values(RingCase{"time_8_byte",
                                                  "127.0.7.1",
                                                  0x8a1b2c3d,
                                                  {{10, 203, 0x43, L"START UP", L"0"},
                                                   {20, 9, 0x01, overload, L"-20.0 %"},
                                                   {30, 41, 0x24, temperature, L"12.5" + degrees},
                                                   {50, 11, 0x02, underload, L"12.34 %"},
                                                   {60, 201, 0x41, L"OVER RANGE", L"-20.0%"},
                                                   {70, 15, 0x08, supply, L"3300 Digits"},
                                                   {80, 54, 0x10, simulated, L" "}}},
                                         RingCase{"value_8_byte",
                                                  "127.0.7.2",
                                                  0x8a1b2c01,
                                                  {{0, 202, 0x42, L"UNDER RANGE", L"10.0%"},
                                                   {0, 15, 0x08, supply, L"1 Digits"},
                                                   {0, 41, 0x04, temperature, L"12.5" + degrees},
                                                   {0, 11, 0x02, underload, L"12.34 %"},
                                                   {0, 203, 0x43, L"START UP", L"10"}}},
                                         RingCase{"time_5_byte",
                                                  "127.0.7.3",
                                                  0x8a1b2c02,
                                                  {{100, 9, 0x01, overload, L"-20.0 %"},
                                                   {120, 201, 0x41, L"OVER RANGE", L"-20.0%"},
                                                   {130, 11, 0x02, underload, L"12.34 %"},
                                                   {140, 15, 0x08, supply, L"3300 Digits"}}},
                                         RingCase{"value_5_byte",
                                                  "127.0.7.4",
                                                  0x8a1b2c03,
                                                  {{0, 41, 0x04, temperature, L"12.5" + degrees},
                                                   {0, 202, 0x42, L"UNDER RANGE", L"10.0%"},
                                                   {0, 54, 0x10, simulated, L" "}}},
                                         RingCase{"time_6_byte",
                                                  "127.0.7.5",
                                                  0x8a1b2c04,
                                                  {{1, 203, 0x43, L"START UP", L"0"},
                                                   {2, 9, 0x01, overload, L"-20.0 %"},
                                                   {3, 11, 0x02, underload, L"12.34 %"}}}),
                         [](const auto& info) { return std::string(info.param.name); });

TEST_F(ErrorLogRead, RingMarkedTheCWayDecodesInOrderFromAKelFileOfMarkerMode1) {
    startSensor("127.0.7.10", 0x8a1b2c05, ringFile(0x8a1b2c05));
    // "pnio.dev" knows only the B-marked rings: without a current page the walk starts at page 0.
    EXPECT_EQ(shown(readErrorLog()), (std::vector<ExpectedRow>{{30, 201, 0x41, L"OVER RANGE", L"-20.0%"},
                                                               {10, 9, 0x01, overload, L"-20.0 %"},
                                                               {20, 11, 0x02, underload, L"12.34 %"}}));

    // A copy of the description with markerMode 1 is saved with the same raw bytes through a
    // separate ErrorLog, so only the marker mode differs from the read above.
    auto description = errorLog.descriptionCopy();
    description.markerMode = 1;
    ErrorLog log(1, true);
    log.setData(description, rawErrorLog);
    ASSERT_TRUE(log.saveKel("marked-c.kel"));
    std::int32_t status = 1;
    // Decoded from the file with marker mode 1, the rows come in time order 10, 20, 30.
    EXPECT_EQ(shown(loadErrorLogFile("marked-c.kel", &status)),
              (std::vector<ExpectedRow>{{10, 9, 0x01, overload, L"-20.0 %"},
                                        {20, 11, 0x02, underload, L"12.34 %"},
                                        {30, 201, 0x41, L"OVER RANGE", L"-20.0%"}}));
    EXPECT_EQ(status, 0);
}

// The version-1 form of a version-2 image: no identity fields, everything from the page size on 12
// bytes further forward, a new CRC.
std::vector<std::uint8_t> versionOneOf(const std::vector<std::uint8_t>& image) {
    // Bytes 0..15 are kept, and bytes 16 and 17 are replaced by 0x00 0x01.
    std::vector<std::uint8_t> header(image.begin(), image.begin() + 16);
    header.insert(header.end(), {0x00, 0x01});
    // Bytes 18..21 follow unchanged, and bytes 22..33 are dropped.
    header.insert(header.end(), image.begin() + 18, image.begin() + 22);
    // The kept tail ends at the first 0xFF at or after offset 122, which the image must contain.
    std::size_t mark = 122;
    while (image[mark] != 0xFF) ++mark;
    // Bytes 34 up to and including that 0xFF land at offset 22, the 12-byte shift.
    header.insert(header.end(), image.begin() + 34, image.begin() + static_cast<std::ptrdiff_t>(mark) + 1);
    std::uint16_t crc = 0;
    // CRC-16/XMODEM over every header byte so far, appended high byte first.
    for (auto byte : header) crc = crc16XmodemUpdate(crc, byte);
    header.push_back(static_cast<std::uint8_t>(crc >> 8));
    header.push_back(static_cast<std::uint8_t>(crc));
    // 0xFF pads the header to 256 bytes, and the page bytes from offset 256 on follow unchanged.
    header.resize(256, 0xFF);
    header.insert(header.end(), image.begin() + 256, image.end());
    return header;
}

TEST_F(ErrorLogRead, VersionOneFileReadsTheSameRowsWithoutFirmwareVersion) {
    startSensor("127.0.7.11", 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    const auto rows = readErrorLog();
    ASSERT_EQ(rows.size(), 7u);
    ASSERT_TRUE(saveErrorLogFile("v2.kel"));
    writeBytes("v1.kel", versionOneOf(readBytes("v2.kel")));

    std::int32_t status = 1;
    // The version-1 file must decode to the same rows as the version-2 file it was made from.
    EXPECT_EQ(loadErrorLogFile("v1.kel", &status), rows);
    EXPECT_EQ(status, 0);
    const auto description = errorLog.descriptionCopy();
    EXPECT_EQ(description.version, 1);
    // Without identity fields the firmware reads as "n/a" and the item and serial numbers as 0,
    // while the UID comes back as "0x08a1b2c3d".
    EXPECT_EQ(description.fwVersion, "n/a");
    EXPECT_EQ(description.itemNumber, 0u);
    EXPECT_EQ(description.serialNumber, 0u);
    EXPECT_EQ(description.uid, "0x08a1b2c3d");

    // Saving a loaded file writes its bytes again.
    ASSERT_TRUE(saveErrorLogFile("again.kel"));
    EXPECT_EQ(readBytes("again.kel"), readBytes("v1.kel"));
}

TEST_F(ErrorLogRead, FileWithOneChangedHeaderByteIsNotValid) {
    startSensor("127.0.7.12", 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    ASSERT_FALSE(readErrorLog().empty());
    ASSERT_TRUE(saveErrorLogFile("errorlog.kel"));
    auto bytes = readBytes("errorlog.kel");
    // Flipping one bit of byte 60, inside the 256-byte header, must be enough to reject the file.
    bytes[60] ^= 0x01;
    writeBytes("changed.kel", bytes);

    std::int32_t status = 0;
    EXPECT_TRUE(loadErrorLogFile("changed.kel", &status).empty());
    // -2 marks a file that exists but is not valid, and -1 one that cannot be opened.
    EXPECT_EQ(status, -2);
    EXPECT_TRUE(loadErrorLogFile("missing.kel", &status).empty());
    EXPECT_EQ(status, -1);
}

TEST_F(ErrorLogRead, RefusedConnectionGivesNoRowsAndLeavesEverythingAlone) {
    startSensor("127.0.7.13", 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    ASSERT_FALSE(readErrorLog().empty());
    const auto image = errorLog.imageCopy();
    const auto raw = rawErrorLog;
    // Stopping the sensor makes the next connection get refused.
    sensor->stop();

    testing::internal::CaptureStdout();
    const auto rows = readErrorLog();
    const std::string output = testing::internal::GetCapturedStdout();
    EXPECT_TRUE(rows.empty());
    // The absent "closest ui" line shows that the read stopped before pnio.dev was read.
    EXPECT_EQ(output.find("closest ui"), std::string::npos) << "pnio.dev was read";
    EXPECT_EQ(errorLog.imageCopy(), image);
    EXPECT_EQ(rawErrorLog, raw);
    // The elog.binary written by the first read is gone after the refused one.
    EXPECT_FALSE(fs::exists("elog.binary"));
}

// The same sensor once with whole replies and once with every reply cut into 1-byte segments: the
// identity and the rows are the same.
TEST_F(ErrorLogRead, RepliesSplitIntoOneByteSegmentsGiveTheSameRows) {
    startSensor("127.0.7.16", 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    // The identity and rows from whole replies are the reference for the segmented pass.
    const auto identity = identityValues(sensorInfoCopy());
    const auto rows = readErrorLog();
    ASSERT_EQ(rows.size(), 7u);
    const auto raw = rawErrorLog;

    sensor->commandServer().setReplySegments(1, 1);
    // Clearing sensorInfo shows that getSensorInfo filled it again from the segmented replies.
    sensorInfo = SensorInfo{};
    GUIProgress progress;
    ASSERT_TRUE(getSensorInfo("127.0.7.16", &progress));
    EXPECT_EQ(identityValues(sensorInfo), identity);
    EXPECT_EQ(readErrorLog(), rows);
    EXPECT_EQ(rawErrorLog, raw);
    EXPECT_EQ(readBytes("elog.binary"), raw);
}

// A reply fault to set on the sensor's command server, and the diagnostic it must cause.
struct DumpFaultCase {
    const char* name;
    const char* address;
    SimFault fault;
    const char* line;  // the diagnostic line on standard output
};

void PrintTo(const DumpFaultCase& c, std::ostream* os) { *os << c.name; }

class ErrorLogReadFault : public ErrorLogRead, public testing::WithParamInterface<DumpFaultCase> {};

// After a good read the sensor's replies go wrong: no rows, nothing of the dump kept, the earlier
// "elog.binary" gone (it would pass for this read's dump), the last log left as it was, and a diagnostic
// line that names the chunk and why.
TEST_P(ErrorLogReadFault, GivesNoRowsKeepsTheLastLogAndSaysWhy) {
    startSensor(GetParam().address, 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    ASSERT_FALSE(readErrorLog().empty());
    const auto image = errorLog.imageCopy();
    ASSERT_TRUE(fs::exists("elog.binary"));

    // Only the second read sees the fault; the first one filled errorLog and elog.binary to
    // compare against.
    sensor->commandServer().setFault(GetParam().fault);
    // Standard error is captured as well and then discarded, which keeps any output there out of
    // the test log.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const auto rows = readErrorLog();
    const std::string said = testing::internal::GetCapturedStdout();
    testing::internal::GetCapturedStderr();
    EXPECT_TRUE(rows.empty());
    EXPECT_NE(said.find(GetParam().line), std::string::npos) << said;
    // Unlike a refused connection, which leaves rawErrorLog as it was, a faulty dump leaves it
    // empty.
    EXPECT_TRUE(rawErrorLog.empty());
    EXPECT_EQ(errorLog.imageCopy(), image);
    EXPECT_FALSE(fs::exists("elog.binary"));
}

// Each fault has its own address, and the number at the end of the diagnostic tells the four
// failures apart: -3 short, -4 long, -2 none, -5 wrong echo.
INSTANTIATE_TEST_SUITE_P(
    Faults, ErrorLogReadFault,
    testing::Values(
        DumpFaultCase{"replies_one_byte_short", "127.0.7.17", SimFault::shortReply,
                      "Error: error log not read: the read at 0x1000 got an incomplete reply (-3)\n"},
        DumpFaultCase{"replies_one_byte_long", "127.0.7.20", SimFault::longReply,
                      "Error: error log not read: the read at 0x1000 got a reply longer than asked for "
                      "(-4)\n"},
        DumpFaultCase{"no_reply", "127.0.7.18", SimFault::noReply,
                      "Error: error log not read: the read at 0x1000 got no reply (-2)\n"},
        DumpFaultCase{"wrong_echo", "127.0.7.19", SimFault::wrongEcho,
                      "Error: error log not read: the read at 0x1000 was echoed with another "
                      "address (-5)\n"}),
    [](const auto& info) { return std::string(info.param.name); });

// True when any recorded telegram has command as its second byte; telegrams shorter than two bytes
// are skipped.
bool anyTelegramFor(const std::vector<std::vector<std::uint8_t>>& telegrams, std::uint8_t command) {
    for (const auto& telegram : telegrams)
        if (telegram.size() >= 2 && telegram[1] == command) return true;
    return false;
}

TEST_F(ErrorLogRead, SensorWithoutDescriptionGivesNoRowsAndItsLogIsNotRead) {
    // UID 0x0badf00d has no section in pnio.dev, while the ring file belongs to a known sensor, so
    // log memory exists but must not be asked for.
    startSensor("127.0.7.14", 0x0badf00d, ringFile(0x8a1b2c3d));
    EXPECT_TRUE(readErrorLog().empty());
    // No telegram with command 0x15 reaches the sensor, unlike UnknownRecordPatternGivesNoRows,
    // where one does.
    EXPECT_FALSE(anyTelegramFor(sensor->commandServer().telegrams(), 0x15));
    EXPECT_FALSE(fs::exists("elog.binary"));
}

TEST_F(ErrorLogRead, UnknownRecordPatternGivesNoRows) {
    // The copy in the working directory is edited: descrambled, changed, then scrambled again with
    // the same self-inverse function.
    const auto shipped = readBytes(deviceFileName);
    std::string text = descrambleDeviceFile(std::string(shipped.begin(), shipped.end()));
    const std::string from = "errorstruct = EEEETTVV";
    // Only the first line with this exact text is replaced; the file must contain it, because a
    // failed find would make replace throw.
    text.replace(text.find(from), from.size(), "errorstruct = EEEEEEEE");
    const std::string scrambled = descrambleDeviceFile(text);
    writeBytes(deviceFileName, std::vector<std::uint8_t>(scrambled.begin(), scrambled.end()));

    startSensor("127.0.7.15", 0x8a1b2c3d, ringFile(0x8a1b2c3d));
    EXPECT_TRUE(readErrorLog().empty());
    // The section is found and the log memory is read, yet the unknown pattern yields no rows.
    EXPECT_TRUE(anyTelegramFor(sensor->commandServer().telegrams(), 0x15));
}

}  // namespace
