/*
 * Tests the KEL image that ErrorLog builds from a device description and a raw device dump, and
 * the header check, decode, number helpers and file save and load around it. Images are made with
 * setData and imageCopy, then read back by a fresh ErrorLog through decode, checkHeader or
 * descriptionCopy. The checks trace one layout: a 256-byte header block whose contents end in a
 * big-endian CRC at bytes 126-127, padded with 0xFF, then the raw dump. checkHeader gives 0 for a
 * valid header and -2 otherwise. File tests work in a fresh directory that each test gets in SetUp
 * and loses in TearDown.
 */
#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>

#include "tests/ParamName.h"
#include "tests/errorlog/ErrorLogTestSupport.h"

namespace fs = std::filesystem;

namespace {

// Runs the first count bytes through crc16XmodemUpdate from a start value of 0, so callers can
// cover only the header part, e.g. count 126 for the bytes before a version-2 CRC.
std::uint16_t crcOf(const std::vector<std::uint8_t>& bytes, std::size_t count) {
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i < count; ++i) crc = crc16XmodemUpdate(crc, bytes[i]);
    return crc;
}

// Byte i holds the low 8 bits of i * 7 (i = 40 gives 280, stored as 24), so a dump copied to the
// wrong offset or cut short no longer compares equal.
std::vector<std::uint8_t> deviceDump() {
    std::vector<std::uint8_t> raw(2048);
    for (std::size_t i = 0; i < raw.size(); ++i) raw[i] = static_cast<std::uint8_t>(i * 7);
    return raw;
}

// Builds the whole image (header plus the 2048 dump bytes) from a description, as a save would
// write it.
std::vector<std::uint8_t> builtImage(const DeviceDescription& description) {
    ErrorLog log(1, true);
    log.setData(description, deviceDump());
    return log.imageCopy();
}

// Decodes into a fresh log so that no state from an earlier image can change the header check's
// result.
std::int32_t checkOf(const std::vector<std::uint8_t>& image) {
    ErrorLog log(1, true);
    log.decode(image);
    return log.checkHeader();
}

// A version-1 header as older tools wrote it, with the given log codes and raw bytes.
std::vector<std::uint8_t> versionOneImage(const std::vector<std::uint8_t>& raw) {
    // Unlike version 2 this block carries no serial number, item number or firmware bytes, so the
    // layout string starts at offset 25 (16 + 9) instead of 37.
    std::vector<std::uint8_t> image;
    const std::string magic = "-KORVA ErrorLog-";
    image.insert(image.end(), magic.begin(), magic.end());
    image.insert(image.end(), {0x00, 0x01, 0x8A, 0x1B, 0x2C, 0x3D, 0x00, 0x40, 0x04});
    const std::string layout = "AFFEXXXX";
    image.insert(image.end(), layout.begin(), layout.end());
    // Offset 33; the record pattern then takes offsets 34-41 and the list 42-45.
    image.push_back(0);  // marker mode
    const std::string pattern = "ETTVVXXX";
    image.insert(image.end(), pattern.begin(), pattern.end());
    image.insert(image.end(), {0xFF, 0xFF, 0xFF, 0xFF});                             // list
    for (int k = 0; k < 32; ++k) image.push_back(static_cast<std::uint8_t>(k + 1));  // ebits
    for (int k = 0; k < 32; ++k) image.push_back(0x12);                              // ibits
    // Log codes at offsets 110-112 and the 0xFF end mark at 113, which
    // VersionOneReadsWithoutIdentity checks.
    image.insert(image.end(), {1, 2, 3, 0xFF});
    // The CRC covers all 114 bytes written so far and goes to offsets 114-115, high byte first, so
    // it sits right after the end mark and not at 126 as in version 2.
    const std::uint16_t crc = crcOf(image, image.size());
    image.push_back(static_cast<std::uint8_t>(crc >> 8));
    image.push_back(static_cast<std::uint8_t>(crc));
    // Pads the header to 256 bytes with 0xFF, so the raw data starts at the same offset as in a
    // version-2 image.
    image.resize(256, 0xFF);
    image.insert(image.end(), raw.begin(), raw.end());
    return image;
}

// Gives each test its own directory, so the directory-count check in KelSavePath sees only that
// test's files.
class KelFile : public testing::Test {
  protected:
    void SetUp() override {
        std::string name = testing::UnitTest::GetInstance()->current_test_info()->name();
        // Parameterized test names hold '/', which would otherwise make a nested path.
        std::replace(name.begin(), name.end(), '/', '_');
        dir = fs::current_path() / ("kel_" + name);
        // Clears what an aborted earlier run may have left before the directory is made again.
        fs::remove_all(dir);
        fs::create_directories(dir);
    }
    void TearDown() override { fs::remove_all(dir); }
    fs::path dir;
};

// "123456789" is the usual check input; 0x31C3 is the CRC-16/XMODEM check value for it.
TEST(KelCrc, IsXmodemWithCheckValue0x31C3) {
    const std::string digits = "123456789";
    EXPECT_EQ(crcOf(std::vector<std::uint8_t>(digits.begin(), digits.end()), digits.size()), 0x31C3);
}

// 2304 = 256 header bytes + 2048 dump bytes. The tested offsets are magic 0-15, fixed fields
// 16-36, layout 37-44, pattern 46-53, ebits from 58, ibits from 90, log codes and end mark
// 122-125, CRC 126-127, padding 128-255.
TEST(KelHeader, VersionTwoLayoutWithThreeLogCodes) {
    auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    ASSERT_EQ(image.size(), 2304u);
    EXPECT_EQ(std::string(image.begin(), image.begin() + 16), "-KORVA ErrorLog-");
    const std::vector<std::uint8_t> fixedFields(image.begin() + 16, image.begin() + 37);
    EXPECT_EQ(fixedFields, (std::vector<std::uint8_t>{0x00, 0x02,              // version
                                                      0x8A, 0x1B, 0x2C, 0x3D,  // UID
                                                      0x00, 0x0A, 0x5B, 0xF5,  // serial number
                                                      0x00, 0x00, 0x30, 0x39,  // item number
                                                      0x01, 0x02, 0x00, 0x0F,  // firmware
                                                      0x01, 0x00,              // page size
                                                      0x08}));                 // page count
    EXPECT_EQ(std::string(image.begin() + 37, image.begin() + 45), "AFFEXXXX");
    EXPECT_EQ(std::string(image.begin() + 46, image.begin() + 54), "EEEETTVV");
    EXPECT_EQ(image[58], 1);
    EXPECT_EQ(image[90], 0x10);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 122, image.begin() + 126),
              (std::vector<std::uint8_t>{1, 2, 3, 0xFF}));
    // The CRC covers bytes 0-125 and is stored high byte first.
    const std::uint16_t crc = crcOf(image, 126);
    EXPECT_EQ(image[126], crc >> 8);
    EXPECT_EQ(image[127], crc & 0xFF);
    for (std::size_t i = 128; i < 256; ++i) ASSERT_EQ(image[i], 0xFF) << i;
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 256, image.end()), deviceDump());
}

// Flips the lowest bit of each byte in turn, including the two CRC bytes, and each single change
// must make the header invalid.
TEST(KelHeader, AnyChangedByteUpToTheCrcMakesItInvalid) {
    const auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    ASSERT_EQ(checkOf(image), 0);
    for (std::size_t i = 0; i < 128; ++i) {
        auto changed = image;
        changed[i] ^= 0x01;
        EXPECT_EQ(checkOf(changed), -2) << "byte " << i;
    }
}

// Sets fields to non-default values, including both ends of the list and the last ebits and ibits
// entries, so a field written or read in the wrong place or byte order shows up.
TEST(KelHeader, ReadBackGivesTheDescriptionWritten) {
    auto written = testDescription("ETTVVDXX", 0x1234, 0x56, "AFEXXXXX");
    written.markerMode = 1;
    written.list = 0x80000001;
    written.ebits[31] = 54;
    written.ibits[31] = 0x3F;
    written.logs = {7, 8, 9};
    ErrorLog log(1, true);
    log.decode(builtImage(written));
    auto expected = written;
    // Whatever version the description names, the decoded header reports version 2.
    expected.version = 2;
    expected.uid = "0x08a1b2c3d";  // the header's UID is read back with a leading 0 digit
    EXPECT_EQ(log.descriptionCopy(), expected);
}

// text goes into fwVersion, bytes is what must appear at image offsets 30-33, and readBack is what
// decode must give again.
struct FirmwareCase {
    const char* text;
    std::vector<std::uint8_t> bytes;
    const char* readBack;
};

// Quoted with escapes, so that white space in a case stays readable in the test's name.
void PrintTo(const FirmwareCase& c, std::ostream* os) { *os << testing::PrintToString(std::string(c.text)); }

class KelFirmwareVersion : public testing::TestWithParam<FirmwareCase> {};

// Offset 30 = 16 magic + 2 version + 4 UID + 4 serial number + 4 item number.
TEST_P(KelFirmwareVersion, IsWrittenAsFourBytesAndReadBackAsDecimals) {
    auto description = testDescription("EEEETTVV", 256, 8);
    description.fwVersion = GetParam().text;
    auto image = builtImage(description);
    EXPECT_EQ(std::vector<std::uint8_t>(image.begin() + 30, image.begin() + 34), GetParam().bytes);
    ErrorLog log(1, true);
    log.decode(image);
    EXPECT_EQ(log.descriptionCopy().fwVersion, GetParam().readBack);
}

// As these cases expect, white space before a part's digits is passed over, but anything else that
// ends a part early ("1 .", "- 3") sets that part and all later ones to 0, and an empty text gives
// four zeros.
INSTANTIATE_TEST_SUITE_P(Cases, KelFirmwareVersion,
                         testing::Values(FirmwareCase{"1.2.0.15", {1, 2, 0, 15}, "1.2.0.15"},
                                         FirmwareCase{"1.10.0.3", {1, 10, 0, 3}, "1.10.0.3"},
                                         // Hex parts of the identity read-out: parts from the first
                                         // non-decimal one on are written as 0.
                                         FirmwareCase{"2.10.a.0", {2, 10, 0, 0}, "2.10.0.0"},
                                         FirmwareCase{" 1. 2.\t0.\n15", {1, 2, 0, 15}, "1.2.0.15"},
                                         FirmwareCase{"1 .2.0.15", {1, 0, 0, 0}, "1.0.0.0"},
                                         FirmwareCase{"1.2.- 3.4", {1, 2, 0, 0}, "1.2.0.0"},
                                         FirmwareCase{"", {0, 0, 0, 0}, "0.0.0.0"}),
                         PrintedParamName());

// A version-1 header has no serial number, item number or firmware, so decode gives 0 for both
// numbers and "n/a" for the firmware, while the other fields come from their version-1 offsets.
TEST(KelHeader, VersionOneReadsWithoutIdentity) {
    const auto image = versionOneImage(deviceDump());
    EXPECT_EQ(image[113], 0xFF);
    EXPECT_EQ(checkOf(image), 0);
    ErrorLog log(1, true);
    log.decode(image);
    auto expected = testDescription("ETTVVXXX", 64, 4);
    expected.version = 1;
    expected.uid = "0x08a1b2c3d";
    expected.fwVersion = "n/a";
    expected.itemNumber = 0;
    expected.serialNumber = 0;
    expected.ibits.assign(32, 0x12);
    EXPECT_EQ(log.descriptionCopy(), expected);
}

// offset and value say which header byte to overwrite; fixCrc recomputes the CRC afterwards, so
// that only the content check itself can refuse the header.
struct InvalidHeaderCase {
    const char* name;
    std::size_t offset;
    std::uint8_t value;
    bool fixCrc;
};

void PrintTo(const InvalidHeaderCase& c, std::ostream* os) { *os << c.name; }

class KelInvalidHeader : public testing::TestWithParam<InvalidHeaderCase> {};

TEST_P(KelInvalidHeader, IsRefused) {
    auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    image[GetParam().offset] = GetParam().value;
    if (GetParam().fixCrc) {
        const std::uint16_t crc = crcOf(image, 126);
        image[126] = static_cast<std::uint8_t>(crc >> 8);
        image[127] = static_cast<std::uint8_t>(crc);
    }
    EXPECT_EQ(checkOf(image), -2);
}

// Offset 17 is the low version byte, so 3 and 0 lie outside versions 1 and 2. A changed magic with
// a correct CRC shows the magic is checked on its own, and the last two cases change a CRC byte
// without recomputing it.
INSTANTIATE_TEST_SUITE_P(Cases, KelInvalidHeader,
                         testing::Values(InvalidHeaderCase{"version_3", 17, 3, true},
                                         InvalidHeaderCase{"version_0", 17, 0, true},
                                         InvalidHeaderCase{"magic_with_right_crc", 0, 'k', true},
                                         InvalidHeaderCase{"crc_high_byte", 126, 0x00, false},
                                         InvalidHeaderCase{"crc_low_byte", 127, 0x00, false}),
                         [](const auto& info) { return std::string(info.param.name); });

// Zeroing bytes 122-253 removes the 0xFF end mark of the log codes and leaves only the last two
// header bytes as 0xFF. Cutting the image to 255 bytes, one short of the header, must also be
// refused.
TEST(KelHeader, WithoutEndMarkBeforeTheLastTwoHeaderBytesIsInvalid) {
    auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    std::fill(image.begin() + 122, image.begin() + 254, 0x00);
    EXPECT_EQ(checkOf(image), -2);
    image.resize(255);
    EXPECT_EQ(checkOf(image), -2);
}

// 291 (0x123) gives "123": no padding beyond two digits and no "0x" prefix.
struct ToHexCase {
    std::uint32_t value;
    const char* text;
};

void PrintTo(const ToHexCase& c, std::ostream* os) { *os << c.value; }

class ToHexByte : public testing::TestWithParam<ToHexCase> {};

TEST_P(ToHexByte, GivesAtLeastTwoLowerCaseDigits) { EXPECT_EQ(toHexByte(GetParam().value), GetParam().text); }

INSTANTIATE_TEST_SUITE_P(Cases, ToHexByte,
                         testing::Values(ToHexCase{0, "00"}, ToHexCase{5, "05"}, ToHexCase{171, "ab"},
                                         ToHexCase{291, "123"}, ToHexCase{0x8a1b2c3d, "8a1b2c3d"}),
                         PrintedParamName());

// As the cases expect, "-1" wraps to 0xFFFFFFFF, while text that is not a number, a bare "0x" or a
// hex value wider than 32 bits gives 0. A leading 0 digit after "0x" is accepted, which lets the
// UID text from decode be read again.
struct ParseNumberCase {
    const char* text;
    std::uint32_t value;
};

void PrintTo(const ParseNumberCase& c, std::ostream* os) { *os << '"' << c.text << '"'; }

class ParseNumber : public testing::TestWithParam<ParseNumberCase> {};

TEST_P(ParseNumber, ReadsHexWithAnXElseDecimal) {
    ErrorLog log(1, true);
    EXPECT_EQ(log.parseNumber(GetParam().text), GetParam().value);
}

INSTANTIATE_TEST_SUITE_P(Cases, ParseNumber,
                         testing::Values(ParseNumberCase{"0x8a1b2c3d", 0x8a1b2c3du},
                                         ParseNumberCase{"0x0002", 2u},
                                         ParseNumberCase{"0x08a1b2c3d", 0x8a1b2c3du},
                                         ParseNumberCase{"123", 123u}, ParseNumberCase{"-1", 0xFFFFFFFFu},
                                         ParseNumberCase{"abc", 0u}, ParseNumberCase{"0x", 0u},
                                         ParseNumberCase{"0x1ffffffff", 0u}),
                         PrintedParamName());

// The sign comes from the target type: 0xFFFE read as int16_t is -2. Four bytes from offset 1
// would pass the end of the 4-byte vector, so the result is 0.
TEST(FromBigEndian, ReadsMostSignificantFirstAndNothingOutside) {
    const std::vector<std::uint8_t> bytes = {0x12, 0x34, 0xFF, 0xFE};
    EXPECT_EQ(fromBigEndian<std::uint32_t>(bytes, 0, 4), 0x1234FFFEu);
    EXPECT_EQ(fromBigEndian<std::int16_t>(bytes, 2, 2), -2);
    EXPECT_EQ(fromBigEndian<std::int8_t>(bytes, 2, 1), -1);
    EXPECT_EQ(fromBigEndian<std::uint32_t>(bytes, 1, 4), 0u);
}

// given is the path passed to saveKel and written is the file expected on disk.
struct SavePathCase {
    const char* given;
    const char* written;
};

void PrintTo(const SavePathCase& c, std::ostream* os) { *os << c.given; }

// The ".kel" test is case-sensitive: "ERRORLOG.KEL" gets a second ending.
class KelSavePath : public KelFile, public testing::WithParamInterface<SavePathCase> {};

TEST_P(KelSavePath, GetsTheKelEndingWhenItLacksIt) {
    ErrorLog log(1, true);
    log.setData(testDescription("EEEETTVV", 256, 8), deviceDump());
    ASSERT_TRUE(log.saveKel((dir / GetParam().given).string()));
    EXPECT_EQ(readBytes(dir / GetParam().written), log.imageCopy());
    // Exactly one entry proves that no file under the given name was left besides the ".kel" one.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir), fs::directory_iterator()), 1);
}

INSTANTIATE_TEST_SUITE_P(Cases, KelSavePath,
                         testing::Values(SavePathCase{"errorlog", "errorlog.kel"},
                                         SavePathCase{"errorlog.kel", "errorlog.kel"},
                                         SavePathCase{"ERRORLOG.KEL", "ERRORLOG.KEL.kel"},
                                         SavePathCase{"a", "a.kel"}),
                         PrintedParamName());

// Three ways saveKel must return false: the parent directory is missing, the path is a directory,
// or the path is a link.
TEST_F(KelFile, SaveReportsAFileThatCannotBeWritten) {
    ErrorLog log(1, true);
    log.setData(testDescription("EEEETTVV", 256, 8), deviceDump());
    EXPECT_FALSE(log.saveKel((dir / "missing" / "errorlog.kel").string()));
    fs::create_directories(dir / "folder.kel");
    EXPECT_FALSE(log.saveKel((dir / "folder.kel").string()));
    // A link to a device that takes no data: not followed, so nothing is written anywhere.
    if (fs::exists("/dev/full")) {
        fs::create_symlink("/dev/full", dir / "full.kel");
        EXPECT_FALSE(log.saveKel((dir / "full.kel").string()));
    }
}

// The link's target must keep its three bytes, so saveKel has not written through the link.
TEST_F(KelFile, SaveDoesNotFollowASymbolicLink) {
    ErrorLog log(1, true);
    log.setData(testDescription("EEEETTVV", 256, 8), deviceDump());
    writeBytes(dir / "precious", {1, 2, 3});
    fs::create_symlink(dir / "precious", dir / "errorlog.kel");
    EXPECT_FALSE(log.saveKel((dir / "errorlog.kel").string()));
    EXPECT_EQ(readBytes(dir / "precious"), (std::vector<std::uint8_t>{1, 2, 3}));
}

// Missing and empty files give -1; a 200-byte file, shorter than the 256-byte header, and a file
// with a changed header byte give -2, and a failed load returns no rows.
TEST_F(KelFile, LoadOutcomes) {
    const auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    writeBytes(dir / "empty.kel", {});
    writeBytes(dir / "short.kel", std::vector<std::uint8_t>(image.begin(), image.begin() + 200));
    auto changed = image;
    // Byte 40 lies in the layout string "AFFEXXXX" at 37-44, so XOR 0x20 turns its 'E' (0x45) into
    // 'e' (0x65) and the stored CRC no longer matches.
    changed[40] ^= 0x20;
    writeBytes(dir / "changed.kel", changed);
    writeBytes(dir / "good.kel", image);

    ErrorLog log(1, true);
    EXPECT_EQ(log.loadKel((dir / "missing.kel").string()).second, -1);
    EXPECT_EQ(log.loadKel((dir / "empty.kel").string()).second, -1);
    EXPECT_EQ(log.loadKel((dir / "short.kel").string()).second, -2);
    auto [rows, outcome] = log.loadKel((dir / "changed.kel").string());
    EXPECT_EQ(outcome, -2);
    EXPECT_TRUE(rows.empty());
    EXPECT_EQ(log.loadKel((dir / "good.kel").string()).second, 0);
}

TEST_F(KelFile, FarLargerThanAnyLogIsRefusedWithoutReadingItAll) {
    const auto image = builtImage(testDescription("EEEETTVV", 256, 8));
    writeBytes(dir / "huge.kel", image);
    // resize_file pads with zero bytes, so the file still starts with a valid header and only its
    // size makes it fail.
    fs::resize_file(dir / "huge.kel", ErrorLog::maxKelFileSize + 1);
    ErrorLog log(1, true);
    EXPECT_EQ(log.loadKel((dir / "huge.kel").string()).second, -2);
    // A device without end is read only up to the bound.
    if (fs::exists("/dev/zero")) {
        EXPECT_EQ(log.loadKel("/dev/zero").second, -2);
    }
}

// Saves a log with codes {4, 5}, then loads it into a log whose codes are {1, 2, 3} and whose rows
// have already been built, to check that the loaded header replaces the codes.
TEST_F(KelFile, LoadingReplacesTheLogCodesOfThePreviousLog) {
    auto other = testDescription("EEEETTVV", 256, 8);
    other.logs = {4, 5};
    ErrorLog log(1, true);
    log.setData(other, deviceDump());
    // "other" has no ending, so saveKel writes "other.kel", the name loaded below.
    ASSERT_TRUE(log.saveKel((dir / "other").string()));

    log.setData(testDescription("EEEETTVV", 256, 8), deviceDump());
    log.rows();
    ASSERT_EQ(log.descriptionCopy().logs, (std::vector<std::int32_t>{1, 2, 3}));
    ASSERT_EQ(log.loadKel((dir / "other.kel").string()).second, 0);
    EXPECT_EQ(log.descriptionCopy().logs, (std::vector<std::int32_t>{4, 5}));
}

// A loaded version-1 image must be saved as it was read and not be rebuilt as a version-2 header.
TEST_F(KelFile, SavingALoadedFileWritesItsBytesUnchanged) {
    const auto image = versionOneImage(deviceDump());
    writeBytes(dir / "old.kel", image);
    ErrorLog log(1, true);
    ASSERT_EQ(log.loadKel((dir / "old.kel").string()).second, 0);
    ASSERT_TRUE(log.saveKel((dir / "again.kel").string()));
    EXPECT_EQ(readBytes(dir / "again.kel"), image);
}

}  // namespace
