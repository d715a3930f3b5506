/*
 * Tests how firmware packages load: a zip archive, stored or deflated, read as is or unscrambled
 * first, whose members supply a version, update methods (.kum or .kur line lists) and images that
 * each take the manifest (.kmd) after them. The PackageTest fixture writes each package into a
 * temporary folder, and loadFirmwarePackage fills the shared lists firmwareFiles and updateMethods
 * and the value packageVersion, returning an empty message on success. Every refusal returns a
 * message and leaves both lists empty. Many tests first load a good package, so that empty lists
 * afterwards show a clear rather than lists that were never filled. Packages from the zip command
 * and Python's zipfile check that foreign layouts read alike.
 */
#include "firmware/FirmwarePackage.h"

#include <gtest/gtest.h>

#include <stdexcept>

#include "tests/ParamName.h"
#include "tests/firmware/PackageTestSupport.h"

using namespace packagetest;

namespace {

// Sets every key a record holds, so expectStandardPackage can check each field; its name key
// renames the member fw/app.bin to "app".
const std::string appManifest =
    "name=app\ntype=bin\ndescription=Application\nlocation=flash\nstartaddress=0x8000\n"
    "endaddress=0xFFFF\nversion=1.4.2\ndevice=PROFINET\nui=0x1A2B,0x1A2C\n";

// A version-2 package as another zip tool would lay it out: names with folders, an image whose
// manifest renames it, one whose manifest leaves its member name, a method and an unrelated member.
std::vector<Member> standardMembers() {
    // Order matters: each .kmd comes right after its image, and version.kmd, though it ends in
    // .kmd, is not taken as a manifest. The method names one image by member name and one by
    // manifest name; readme.txt matches no rule.
    return {{"version.kmd", "version=2"},
            {"fw/app.bin", imageBytes(100000, 1)},
            {"fw/app.bin.kmd", appManifest},
            {"boot/loader.bin", imageBytes(3000, 2)},
            {"boot/loader.bin.kmd", "type=bin\ndevice=PROFINET\n"},
            {"readme.txt", "notes"},
            {"full.kum", "boot/loader.bin\napp"}};
}

// Collects the method names in list order, so a test compares the whole list in one check.
std::vector<std::string> methodNames() {
    std::vector<std::string> names;
    for (const UpdateMethod& method : updateMethods) names.push_back(method.name);
    return names;
}

// Copies exactly `size` bytes from the shared buffer, so a record of size 0 gives an empty string.
std::string imageOf(const FirmwareFile& file) {
    return {reinterpret_cast<const char*>(file.data.get()), static_cast<std::size_t>(file.size)};
}

// The record order follows member order, app before loader. The loader's manifest has no name key,
// so it keeps its member name with its folder, and its description stays empty. The ASSERTs stop
// the test before any indexing past a list's end.
void expectStandardPackage() {
    EXPECT_EQ(packageVersion, 2);
    ASSERT_EQ(updateMethods.size(), 1u);
    EXPECT_EQ(updateMethods[0].name, "full");
    EXPECT_EQ(updateMethods[0].lines, (std::vector<std::string>{"boot/loader.bin", "app"}));
    ASSERT_EQ(firmwareFiles.size(), 2u);
    const FirmwareFile& app = firmwareFiles[0];
    EXPECT_EQ(app.name, "app");
    EXPECT_EQ(app.type, "bin");
    EXPECT_EQ(app.description, "Application");
    EXPECT_EQ(app.location, "flash");
    EXPECT_EQ(app.startaddress, "0x8000");
    EXPECT_EQ(app.endaddress, "0xFFFF");
    EXPECT_EQ(app.version, "1.4.2");
    EXPECT_EQ(app.device, "PROFINET");
    EXPECT_EQ(app.ui, "0x1A2B,0x1A2C");
    EXPECT_EQ(app.size, 100000u);
    EXPECT_EQ(imageOf(app), imageBytes(100000, 1));
    const FirmwareFile& loader = firmwareFiles[1];
    EXPECT_EQ(loader.name, "boot/loader.bin");
    EXPECT_EQ(loader.type, "bin");
    EXPECT_EQ(loader.description, "");
    EXPECT_EQ(imageOf(loader), imageBytes(3000, 2));
}

// Table cases carry a label, which names them in test names and failure messages.
template <typename Case>
requires requires(const Case& c) { c.label; }
// The requires clause keeps this template to types with a label; NameCase has none and prints its
// path instead.
void PrintTo(const Case& c, std::ostream* os) { *os << c.label; }

// Used as the name generator of the table suites, so labels must be unique and valid in gtest test
// names.
const auto byLabel = [](const auto& info) { return std::string(info.param.label); };

// Each test gets a fresh TempDir, and every package it builds is written under that folder.
class PackageTest : public ::testing::Test {
  protected:
    // A package of these members under `name`, scrambled when `scrambled`.
    // Stored members are laid out by the test itself; deflated ones come from Python's zipfile.
    std::string package(const std::vector<Member>& members, const std::string& name = "pkg.zip",
                        bool scrambled = false, bool deflated = false) {
        std::string bytes;
        // The deflated form is first written by Python as python.zip, then read back as bytes, so
        // each deflated call overwrites that file.
        if (deflated) {
            const std::string plain = dir.file("python.zip");
            makeZipWithPython(plain, members, true, dir);
            bytes = bytesOf(plain);
        } else {
            bytes = storedZip(members);
        }
        const std::string path = dir.file(name);
        // Scrambling applies to the finished archive bytes, so a scrambled package is the plain
        // one passed through xored.
        writeBytes(path, scrambled ? xored(bytes) : bytes);
        return path;
    }

    TempDir dir;
};

// --- Packages made by other zip tools ------------------------------------------------------------

class ZipCommandInterop : public PackageTest, public ::testing::WithParamInterface<const char*> {};

TEST_P(ZipCommandInterop, LoadsPackageMadeByZipCommand) {
    // Lays out the member tree on disk so that zip stores relative names with their folders, such
    // as fw/app.bin.
    for (const Member& member : standardMembers()) writeBytes(dir.file("tree/" + member.name), member.bytes);
    // GetParam is the compression level: -0 stores, -6 and -9 deflate. -q silences zip and -X
    // leaves out extra file attributes.
    std::string command = "cd " + quoted(dir.file("tree")) + " && zip -q -X " + GetParam() + " ../made.zip";
    // Names are passed in standardMembers order, which zip keeps, so each manifest still follows
    // its image.
    for (const Member& member : standardMembers()) command += " " + quoted(member.name);
    ASSERT_EQ(run(command).first, 0);

    EXPECT_EQ(loadFirmwarePackage(dir.file("made.zip")), "");
    expectStandardPackage();

    // The same archive scrambled under a .kfu name must load to the same result, replacing the
    // lists of the first load.
    writeBytes(dir.file("made.kfu"), xored(bytesOf(dir.file("made.zip"))));
    EXPECT_EQ(loadFirmwarePackage(dir.file("made.kfu")), "");
    expectStandardPackage();
}

INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, ZipCommandInterop, ::testing::Values("-0", "-6", "-9"),
                         PrintedParamName());

class PythonZipfileInterop : public PackageTest, public ::testing::WithParamInterface<bool> {};

TEST_P(PythonZipfileInterop, LoadsPackageMadeByPythonZipfile) {
    // GetParam chooses deflated (true) or stored (false) members.
    makeZipWithPython(dir.file("made.zip"), standardMembers(), GetParam(), dir);
    EXPECT_EQ(loadFirmwarePackage(dir.file("made.zip")), "");
    expectStandardPackage();
    writeBytes(dir.file("made.kfu"), xored(bytesOf(dir.file("made.zip"))));
    EXPECT_EQ(loadFirmwarePackage(dir.file("made.kfu")), "");
    expectStandardPackage();
}

INSTANTIATE_TEST_SUITE_P(StoredAndDeflated, PythonZipfileInterop, ::testing::Values(false, true),
                         PrintedParamName());

// --- Which names are unscrambled -----------------------------------------------------------------

struct NameCase {
    const char* path;  // relative to the test's working folder, so that the path's first "." is ours
    // Whether a file under this path is expected to be unscrambled before it is read.
    bool scrambled;
};
void PrintTo(const NameCase& c, std::ostream* os) { *os << c.path; }

class ScrambleByName : public PackageTest, public ::testing::WithParamInterface<NameCase> {};

TEST_P(ScrambleByName, UnscramblesExactlyWhenExtensionTestGivesKfu) {
    const NameCase& c = GetParam();
    const std::string plain = package(standardMembers(), "plain.zip");
    writeBytes(c.path, c.scrambled ? xored(bytesOf(plain)) : bytesOf(plain));
    EXPECT_EQ(loadFirmwarePackage(c.path), "");
    expectStandardPackage();

    writeBytes(c.path, c.scrambled ? bytesOf(plain) : xored(bytesOf(plain)));
    // A wrong form fails like any unreadable archive: the general message and empty lists.
    EXPECT_EQ(loadFirmwarePackage(c.path), "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(updateMethods.empty());
    // These paths lie in the working folder rather than in dir, so the path's first component, a
    // file or a folder, is removed by hand.
    std::filesystem::remove_all(std::filesystem::path(c.path).begin()->string());
}

// pkg.kfux and kfupkg count as scrambled while pkg.KFU, pkg.Kfu and pkgkfu do not, so the test is
// case-sensitive and is not an exact extension match. A ".kfu" inside a folder name counts only
// when no later dot follows.
INSTANTIATE_TEST_SUITE_P(ExtensionVariants, ScrambleByName,
                         ::testing::Values(NameCase{"pkg.kfu", true}, NameCase{"pkg.KFU", false},
                                           NameCase{"pkg.Kfu", false}, NameCase{"pkg.kfux", true},
                                           NameCase{"pkg.kf", false}, NameCase{"pkg.zip", false},
                                           NameCase{"kfupkg", true}, NameCase{"pkgkfu", false},
                                           NameCase{"odd.kfu.d/package", false},
                                           NameCase{"odd.kfu/package", true}),
                         PrintedParamName());

// --- Versions -------------------------------------------------------------------------------------

struct VersionCase {
    const char* label;
    std::vector<Member> versionMember;  // empty: no "version.kmd"
    // The raw return of FirmwarePackage::load: the version read, 0 without version.kmd, negative
    // when the package is refused.
    std::int32_t loadResult;
    const char* message;
    // Names of the methods expected after loadFirmwarePackage; empty when the load fails.
    std::vector<std::string> methods;
};

class PackageVersions : public PackageTest, public ::testing::WithParamInterface<VersionCase> {};

TEST_P(PackageVersions, VersionDecidesLoadAndMethodExtension) {
    const VersionCase& c = GetParam();
    std::vector<Member> members = c.versionMember;
    members.push_back({"img.bin", "x"});
    members.push_back({"img.bin.kmd", "type=bin\n"});
    // Both method kinds are present; the version decides which extension counts, .kur for version
    // 1 and .kum otherwise.
    members.push_back({"current.kum", "img.bin"});
    members.push_back({"legacy.kur", "img.bin"});
    const std::string path = package(members);

    // A separate reader checks load's return value; loadFirmwarePackage then loads the same file
    // into the shared lists.
    FirmwarePackage reader;
    EXPECT_EQ(reader.load(path), c.loadResult);
    EXPECT_EQ(loadFirmwarePackage(path), c.message);
    EXPECT_EQ(methodNames(), c.methods);
    // img.bin with its manifest gives one record exactly when a method was loaded.
    EXPECT_EQ(firmwareFiles.size(), c.methods.empty() ? 0u : 1u);
}

// The cases read the text after the last '=', or the whole member when there is none. Leading
// blanks and trailing text are tolerated, matching std::stoi. Version 3, above the supported 2,
// gives -2 and its own message; -1 gives the general one. Of two version.kmd members the later
// wins.
INSTANTIATE_TEST_SUITE_P(
    Versions, PackageVersions,
    ::testing::Values(VersionCase{"two", {{"version.kmd", "version=2"}}, 2, "", {"current"}},
                      VersionCase{"one", {{"version.kmd", "version=1"}}, 1, "", {"legacy"}},
                      VersionCase{"zero", {{"version.kmd", "version=0"}}, 0, "", {"current"}},
                      VersionCase{"none", {}, 0, "", {"current"}},
                      VersionCase{"three",
                                  {{"version.kmd", "version=3"}},
                                  -2,
                                  "KFU handler is out of date.\nPlease update Stelvane.",
                                  {}},
                      VersionCase{"spaceBeforeDigit", {{"version.kmd", "version= \t1"}}, 1, "", {"legacy"}},
                      VersionCase{"crlfAfterDigit", {{"version.kmd", "version=1\r\n"}}, 1, "", {"legacy"}},
                      VersionCase{"bareDigit", {{"version.kmd", "1"}}, 1, "", {"legacy"}},
                      VersionCase{"lastEqualsCounts", {{"version.kmd", "version=7=1"}}, 1, "", {"legacy"}},
                      VersionCase{
                          "negative", {{"version.kmd", "version=-1"}}, -1, "KFU file is out of date.", {}},
                      VersionCase{"laterMemberWins",
                                  {{"version.kmd", "version=3"}, {"sub/x", ""}, {"version.kmd", "version=1"}},
                                  1,
                                  "",
                                  {"legacy"}}),
    byLabel);

// Non-numeric text throws std::invalid_argument and a number past the int range throws
// std::out_of_range; neither is turned into a message.
TEST_F(PackageTest, VersionThatIsNoNumberThrowsAndLeavesListsEmpty) {
    const std::vector<std::pair<std::string, bool>> cases = {
        {"version=two", true}, {"version=", true}, {"version=99999999999", false}};
    for (const auto& [text, invalid] : cases) {
        // Filling the lists before each throwing load shows that the throw still leaves them
        // empty.
        ASSERT_EQ(loadFirmwarePackage(package(standardMembers())), "");
        const std::string path = package({{"version.kmd", text}, {"a.kum", "x"}});
        if (invalid)
            EXPECT_THROW(loadFirmwarePackage(path), std::invalid_argument) << text;
        else
            EXPECT_THROW(loadFirmwarePackage(path), std::out_of_range) << text;
        EXPECT_TRUE(firmwareFiles.empty());
        EXPECT_TRUE(updateMethods.empty());
    }
}

// --- Text rules -----------------------------------------------------------------------------------

struct LinesCase {
    const char* label;
    std::string text;
    std::vector<std::string> lines;
};

class MethodLines : public PackageTest, public ::testing::WithParamInterface<LinesCase> {};

// Only line feeds split: '\r' stays in the line, a final line feed adds no empty line, "\n" alone
// gives one empty line and an empty member gives none.
TEST_P(MethodLines, SplitAtLineFeedsOnly) {
    EXPECT_EQ(loadFirmwarePackage(package({{"m.kum", GetParam().text}})), "");
    ASSERT_EQ(updateMethods.size(), 1u);
    EXPECT_EQ(updateMethods[0].name, "m");
    EXPECT_EQ(updateMethods[0].lines, GetParam().lines);
}

INSTANTIATE_TEST_SUITE_P(LineRules, MethodLines,
                         ::testing::Values(LinesCase{"noFinalLineFeed", "a\nb", {"a", "b"}},
                                           LinesCase{"finalLineFeed", "a\nb\n", {"a", "b"}},
                                           LinesCase{"emptyLineBetween", "a\n\nb", {"a", "", "b"}},
                                           LinesCase{"crLf", "a\r\nb\r\n", {"a\r", "b\r"}},
                                           LinesCase{"onlyLineFeed", "\n", {""}},
                                           LinesCase{"emptyMember", "", {}}),
                         byLabel);

struct ManifestCase {
    const char* label;
    std::string manifest;
    // name, type, version, device, ui of the record
    std::vector<std::string> fields;
};

class ManifestRules : public PackageTest, public ::testing::WithParamInterface<ManifestCase> {};

// The image lies in a folder, so the name field shows whether the manifest renamed it. The
// method's line need not match any image for the record to appear.
TEST_P(ManifestRules, LinesSetTheFieldsOfTheirKeys) {
    EXPECT_EQ(loadFirmwarePackage(package(
                  {{"fw/img.bin", "bytes"}, {"fw/img.bin.kmd", GetParam().manifest}, {"m.kum", "img"}})),
              "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    const FirmwareFile& f = firmwareFiles[0];
    EXPECT_EQ((std::vector<std::string>{f.name, f.type, f.version, f.device, f.ui}), GetParam().fields);
    EXPECT_EQ(imageOf(f), "bytes");
}

// A line with a second '=' sets no field, and a line without '=' sets the key of that name to the
// whole line, as "device" shows. Values keep their blanks and '\r', keys compare case and blanks
// exactly, and the later of two lines wins.
INSTANTIATE_TEST_SUITE_P(
    TextRules, ManifestRules,
    ::testing::Values(
        ManifestCase{"noNameKeepsMemberName", "type=bin\n", {"fw/img.bin", "bin", "", "", ""}},
        ManifestCase{"nameRenames", "name=img\n", {"img", "", "", "", ""}},
        ManifestCase{"furtherEqualsMakesUnknownKey", "ui=0x1=0x2\n", {"fw/img.bin", "", "", "", ""}},
        ManifestCase{"lineWithoutEquals", "device", {"fw/img.bin", "", "", "device", ""}},
        ManifestCase{"laterLineWins", "type=hex\ntype=bin", {"fw/img.bin", "bin", "", "", ""}},
        ManifestCase{"valuesKeptExactly",
                     "version= 1.0 \r\ndevice=PROFINET\r\n",
                     {"fw/img.bin", "", " 1.0 \r", "PROFINET\r", ""}},
        ManifestCase{"keysCompareExactly", "Type=bin\n type=bin\nui =1\n", {"fw/img.bin", "", "", "", ""}},
        ManifestCase{"emptyValue", "name=\n", {"", "", "", "", ""}}),
    byLabel);

// --- Member order ---------------------------------------------------------------------------------

TEST_F(PackageTest, SecondManifestDescribesTheManifestBeforeIt) {
    // b.kmd takes the member just before it, the manifest a.bin.kmd, as its image, whatever the
    // names; so record b's bytes are "name=a\n".
    EXPECT_EQ(loadFirmwarePackage(package(
                  {{"a.bin", "image"}, {"a.bin.kmd", "name=a\n"}, {"b.kmd", "name=b\n"}, {"m.kum", "a"}})),
              "");
    ASSERT_EQ(firmwareFiles.size(), 2u);
    EXPECT_EQ(firmwareFiles[0].name, "a");
    EXPECT_EQ(imageOf(firmwareFiles[0]), "image");
    EXPECT_EQ(firmwareFiles[1].name, "b");
    EXPECT_EQ(imageOf(firmwareFiles[1]), "name=a\n");
}

// Without a manifest no record is made, though the method names the image.
TEST_F(PackageTest, MethodsWithoutManifestsGiveNoImages) {
    EXPECT_EQ(
        loadFirmwarePackage(package({{"version.kmd", "version=2"}, {"a.bin", "x"}, {"m.kum", "a.bin"}})), "");
    EXPECT_EQ(methodNames(), std::vector<std::string>{"m"});
    EXPECT_TRUE(firmwareFiles.empty());
}

// With no method member, even an image that has a manifest gives no record.
TEST_F(PackageTest, PackageWithoutMethodsLoadsEmpty) {
    EXPECT_EQ(loadFirmwarePackage(
                  package({{"version.kmd", "version=2"}, {"a.bin", "x"}, {"a.bin.kmd", "type=bin"}})),
              "");
    EXPECT_TRUE(updateMethods.empty());
    EXPECT_TRUE(firmwareFiles.empty());
}

// An empty image still yields a record; its size is 0.
TEST_F(PackageTest, EmptyImageGivesRecordOfSizeZero) {
    EXPECT_EQ(loadFirmwarePackage(package({{"e.bin", ""}, {"e.bin.kmd", "name=e\n"}, {"m.kum", "e"}})), "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    EXPECT_EQ(firmwareFiles[0].size, 0u);
}

// "kum" without a dot is no method and README matches nothing, yet "firmware" serves as the image
// of firmware.kmd.
TEST_F(PackageTest, MembersWithoutDotMatchNoRuleButServeAsImage) {
    EXPECT_EQ(loadFirmwarePackage(package({{"README", "r"},
                                           {"kum", "k"},
                                           {"firmware", "fw"},
                                           {"firmware.kmd", "name=fw\n"},
                                           {"m.kum", "fw"}})),
              "");
    EXPECT_EQ(methodNames(), std::vector<std::string>{"m"});
    ASSERT_EQ(firmwareFiles.size(), 1u);
    EXPECT_EQ(imageOf(firmwareFiles[0]), "fw");
}

// --- Lifetime of the loaded lists ------------------------------------------------------------------

TEST_F(PackageTest, SecondLoadReleasesTheFirstPackagesImages) {
    ASSERT_EQ(loadFirmwarePackage(package(standardMembers())), "");
    // A copied record shares the loaded buffer, so the use count is 2.
    const FirmwareFile copy = firmwareFiles[0];
    EXPECT_EQ(copy.data.get(), firmwareFiles[0].data.get());  // a copy shares, never duplicates
    EXPECT_EQ(copy.data.use_count(), 2);

    // The second package's manifest is empty, so its record keeps the member name other.bin.
    ASSERT_EQ(loadFirmwarePackage(package({{"other.bin", "other"}, {"other.bin.kmd", ""}, {"m.kum", "x"}})),
              "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    EXPECT_EQ(firmwareFiles[0].name, "other.bin");
    EXPECT_EQ(methodNames(), std::vector<std::string>{"m"});
    // The list let go of the first package's bytes; the copy, their last holder, still reads them.
    EXPECT_EQ(copy.data.use_count(), 1);
    EXPECT_EQ(imageOf(copy), imageBytes(100000, 1));

    // A nonexistent file is refused like a bad archive and also clears the lists.
    EXPECT_EQ(loadFirmwarePackage(dir.file("missing.kfu")), "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(updateMethods.empty());
}

// --- Refused files ---------------------------------------------------------------------------------

TEST_F(PackageTest, FilesThatAreNoReadablePackageAreRefused) {
    const std::string good = bytesOf(package(standardMembers()));
    // The signature of the zip end of central directory record.
    const std::string endRecord = "PK\x05\x06";
    // Each entry breaks the archive differently: no bytes, no zip, only the archive's last 10
    // bytes, a cut end, a cut middle, and every central directory header removed up to the end
    // record.
    const std::vector<std::pair<std::string, std::string>> cases = {
        {"empty", ""},
        {"text", "this is no zip archive"},
        {"endRecordOnlyHalf", good.substr(good.size() - 10)},
        {"truncatedEnd", good.substr(0, good.size() - 5)},
        {"truncatedMiddle", good.substr(0, good.size() / 2)},
        {"centralDirectoryGone",
         good.substr(0, good.find("PK\x01\x02")) + good.substr(good.rfind(endRecord))},
    };
    for (const auto& [label, bytes] : cases) {
        // Reloading the good package each round shows that every refusal clears the lists.
        ASSERT_EQ(loadFirmwarePackage(package(standardMembers())), "");
        writeBytes(dir.file(label + ".zip"), bytes);
        EXPECT_EQ(loadFirmwarePackage(dir.file(label + ".zip")), "KFU file is out of date.") << label;
        EXPECT_TRUE(firmwareFiles.empty()) << label;
        EXPECT_TRUE(updateMethods.empty()) << label;
    }
    // The raw loader returns -1 both for a path that does not exist and for a folder.
    EXPECT_EQ(firmwarePackage.load(dir.file("missing.zip")), -1);
    EXPECT_EQ(firmwarePackage.load(dir.path().string()), -1);  // a folder
}

struct DamageCase {
    const char* label;
    // The first occurrence of this name in the archive is taken to be its local header.
    const char* damagedMember;  // its stored bytes get one byte flipped
    bool deflated;
};

class DamagedMember : public PackageTest, public ::testing::WithParamInterface<DamageCase> {};

TEST_P(DamagedMember, RefusesPackageWhoseMemberFailsToExtract) {
    const DamageCase& c = GetParam();
    const std::vector<Member> members = {{"version.kmd", "version=2"},
                                         {"app.bin", "APP-" + imageBytes(5000, 3)},
                                         {"app.bin.kmd", "name=app\ntype=bin\n"},
                                         {"m.kum", "app"}};
    const std::string path = package(members, "damaged.zip", false, c.deflated);
    std::string bytes = bytesOf(path);
    // The local header's name is followed by the member's data; flip a byte a little way into it.
    const std::size_t header = bytes.find(c.damagedMember);
    ASSERT_NE(header, std::string::npos);
    // Two bytes past the name is inside the member's data, so the flip breaks its CRC or, when
    // deflated, its inflation.
    const std::size_t data = header + std::string(c.damagedMember).size() + 2;
    bytes[data] = static_cast<char>(bytes[data] ^ 0x55);
    writeBytes(path, bytes);

    EXPECT_EQ(loadFirmwarePackage(path), "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(updateMethods.empty());
}

// Damage to any member the package uses refuses the whole package: image, manifest, method or
// version.
INSTANTIATE_TEST_SUITE_P(CrcOrInflateFails, DamagedMember,
                         ::testing::Values(DamageCase{"storedImage", "app.bin", false},
                                           DamageCase{"deflatedImage", "app.bin", true},
                                           DamageCase{"storedManifest", "app.bin.kmd", false},
                                           DamageCase{"storedMethod", "m.kum", false},
                                           DamageCase{"storedVersion", "version.kmd", false}),
                         byLabel);

// A manifest with no member before it refuses the package, unlike version.kmd in first place.
TEST_F(PackageTest, ManifestAsFirstMemberRefusesPackage) {
    EXPECT_EQ(loadFirmwarePackage(package({{"a.kmd", "name=a\n"}, {"a.bin", "x"}, {"m.kum", "a"}})),
              "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(updateMethods.empty());
}

// --- Members the package does not use ------------------------------------------------------------

struct UnusedMemberCase {
    const char* label;
    // The zip compression method: 12 is bzip2 and 14 is LZMA.
    std::uint16_t method;
    // General-purpose flag bits; bit 0 marks the member as encrypted.
    std::uint16_t flags;
};

class UnsupportedMember : public PackageTest, public ::testing::WithParamInterface<UnusedMemberCase> {
  protected:
    Member unsupported(const std::string& name, const std::string& bytes) const {
        return {name, bytes, GetParam().method, GetParam().flags};
    }
};

// A member the loader cannot extract is harmless while no rule reads it; a .kur is not read in a
// version 2 package.
TEST_P(UnsupportedMember, LoadsWhenNoRuleUsesIt) {
    const std::vector<Member> members = {{"version.kmd", "version=2"},
                                         unsupported("docs/notes.txt", "not for the sensor"),
                                         {"app.bin", imageBytes(2000, 4)},
                                         {"app.bin.kmd", "name=app\ntype=bin\n"},
                                         unsupported("legacy.kur", "old method of version 1"),
                                         {"m.kum", "app"}};
    ASSERT_EQ(loadFirmwarePackage(package(members)), "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    EXPECT_EQ(imageOf(firmwareFiles[0]), imageBytes(2000, 4));
    EXPECT_EQ(methodNames(), std::vector<std::string>{"m"});
}

TEST_P(UnsupportedMember, RefusesThePackageWhenARuleUsesIt) {
    // Each package makes exactly one used member unsupported: the image, the manifest, the method,
    // the version.
    const std::vector<std::vector<Member>> packages = {
        {{"version.kmd", "version=2"},
         unsupported("app.bin", "x"),
         {"app.bin.kmd", "name=app\n"},
         {"m.kum", "app"}},
        {{"version.kmd", "version=2"},
         {"app.bin", "x"},
         unsupported("app.bin.kmd", "name=app\n"),
         {"m.kum", "app"}},
        {{"version.kmd", "version=2"},
         {"app.bin", "x"},
         {"app.bin.kmd", "name=app\n"},
         unsupported("m.kum", "app")},
        {unsupported("version.kmd", "version=2"),
         {"app.bin", "x"},
         {"app.bin.kmd", "name=app\n"},
         {"m.kum", "app"}},
    };
    for (std::size_t i = 0; i < packages.size(); ++i) {
        EXPECT_EQ(loadFirmwarePackage(package(packages[i])), "KFU file is out of date.") << "package " << i;
        EXPECT_TRUE(firmwareFiles.empty()) << "package " << i;
        EXPECT_TRUE(updateMethods.empty()) << "package " << i;
    }
}

INSTANTIATE_TEST_SUITE_P(MethodsAndEncryption, UnsupportedMember,
                         ::testing::Values(UnusedMemberCase{"bzip2", 12, 0}, UnusedMemberCase{"lzma", 14, 0},
                                           UnusedMemberCase{"encrypted", 0, 1}),
                         byLabel);

// --- Ceilings -------------------------------------------------------------------------------------

TEST_F(PackageTest, RefusesAFileAboveTheCeilingWithoutReadingIt) {
    // A sparse file: as long as the ceiling and one byte, yet it takes no disk space.
    const std::string path = dir.file("huge.kfu");
    writeBytes(path, "");
    // The size is checked before any reading, so archiveBytes stays empty.
    std::filesystem::resize_file(path, maxPackageFileSize + 1);
    EXPECT_EQ(loadFirmwarePackage(path), "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(firmwarePackage.archiveBytes().empty());
}

TEST_F(PackageTest, RefusesMembersWhoseStatedLengthsSumAboveTheCeiling) {
    // Each claim alone is below the ceiling; together they pass it. Nothing is extracted.
    const auto half = static_cast<std::uint32_t>(maxPackageContentSize / 2);
    const std::vector<Member> members = {{"version.kmd", "version=2"},
                                         {"a.bin", "a", 0, 0, half},
                                         {"a.bin.kmd", "name=a\n"},
                                         {"b.dat", "b", 0, 0, half},
                                         {"m.kum", "a"}};
    EXPECT_EQ(loadFirmwarePackage(package(members)), "KFU file is out of date.");
    EXPECT_TRUE(firmwareFiles.empty());
    EXPECT_TRUE(updateMethods.empty());
    // Claims a little lower pass the ceiling: the package opens (its lying image is refused only
    // when it is extracted).
    std::vector<Member> lower = members;
    // 1024 bytes less on one claim brings the sum below the ceiling; load then returns the
    // version, 2, without extracting a.bin, whose claimed size exceeds its bytes.
    lower[3].statedSize = half - 1024;
    ASSERT_EQ(firmwarePackage.load(package(lower, "lower.zip")), 2);
}

// --- Helpers --------------------------------------------------------------------------------------

TEST(FileNameOf, TakesTextAfterLastSlashOrBackslash) {
    const std::vector<std::pair<std::string, std::string>> cases = {{"/home/tech/pkg.kfu", "pkg.kfu"},
                                                                    {"C:\\fw\\pkg.kfu", "pkg.kfu"},
                                                                    {"a\\b/c.kfu", "c.kfu"},
                                                                    {"a/b\\c.kfu", "c.kfu"},
                                                                    {"pkg.kfu", "pkg.kfu"},
                                                                    {"dir/", ""},
                                                                    {"", ""}};
    // The name starts after whichever of '/' and '\\' comes last, so a trailing separator gives an
    // empty name and a name without separators comes back whole.
    for (const auto& [path, name] : cases) EXPECT_EQ(fileNameOf(path), name) << path;
}

TEST(FirmwarePackageFormat, VersionIsTheSupportedOne) {
    // Matches the PackageVersions table, where version 3 is refused and version 2 loads.
    EXPECT_EQ(firmwarePackage.formatVersion(), 2);
    EXPECT_EQ(supportedPackageVersion, 2);
}

}  // namespace
