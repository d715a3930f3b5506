/*
 * Tests FirmwarePackage's package writer end to end. The fixture builds three firmware images and
 * three update methods, and write() feeds them through create, addFile, addMethod and saveArchive.
 * The cases then read the package back through loadFirmwarePackage, or check it with the unzip
 * tool against the members listed by expectedMembers(). After each load the results are taken from
 * packageVersion, firmwareFiles and updateMethods. The remaining cases cover failures: saving with
 * no open writer, a duplicate member, a second create, and a target that cannot be written, each
 * checked by the exact messages captured from standard output.
 */
#include <gtest/gtest.h>

#include "firmware/FirmwarePackage.h"
#include "tests/firmware/PackageTestSupport.h"

using namespace packagetest;

namespace {

// Builds a FirmwareFile in which the tag is part of every varying text field, so the three images
// differ field by field. The bytes are copied into a new shared array and size is taken from the
// string, so an empty string gives a zero-size image.
FirmwareFile image(const std::string& name, const std::string& bytes, const std::string& tag) {
    FirmwareFile file;
    file.name = name;
    file.type = "bin";
    file.description = "image " + tag;
    file.location = "flash";
    // With tag "1" these become "0x08001" and "0x0FFF1". They are compared back as strings and are
    // never parsed as numbers here.
    file.startaddress = "0x0800" + tag;
    file.endaddress = "0x0FFF" + tag;
    file.version = "3.1." + tag;
    file.device = "PROFINET";
    file.ui = "0x1A2B";
    auto data = std::make_shared<std::uint8_t[]>(bytes.size());
    std::copy(bytes.begin(), bytes.end(), data.get());
    file.data = std::move(data);
    file.size = bytes.size();
    return file;
}

// Builds a string of exactly size bytes rather than reading up to a terminator, so zero bytes
// inside the image survive and a zero-size image gives an empty string.
std::string imageOf(const FirmwareFile& file) {
    return {reinterpret_cast<const char*>(file.data.get()), static_cast<std::size_t>(file.size)};
}

// Puts every compared field, image bytes included, into one vector, so a single EXPECT_EQ shows by
// position which field differs.
std::vector<std::string> fields(const FirmwareFile& f) {
    return {f.name,       f.type,    f.description, f.location, f.startaddress,
            f.endaddress, f.version, f.device,      f.ui,       imageOf(f)};
}

class WriterTest : public ::testing::Test {
  protected:
    // The images are a 70000-byte image under a folder path, a one-byte image and an empty one.
    // The methods list files in an order different from addFile's, list one file, or list none, so
    // each written .kum member has to keep its method's own order.
    WriterTest()
        : images{image("fw/app.bin", imageBytes(70000, 7), "1"), image("boot.hex", imageBytes(1, 8), "2"),
                 image("empty.bin", "", "3")},
          methods{{"full", {"boot.hex", "fw/app.bin", "empty.bin"}}, {"single", {"boot.hex"}}, {"none", {}}} {
    }

    // Writes the package through the writer; the results of every step must be true.
    void write(const std::string& name, bool scrambled) {
        // An ASSERT_TRUE in a void helper returns only from write, so the calling case goes on
        // after a failure. Cases may call write more than once on the same fixture writer, and
        // each call starts again with create.
        ASSERT_TRUE(writer.create());
        for (const FirmwareFile& f : images) ASSERT_TRUE(writer.addFile(f));
        for (const UpdateMethod& m : methods) ASSERT_TRUE(writer.addMethod(m));
        // The file name and the folder are passed separately; the bool chooses between the
        // scrambled and the plain form.
        ASSERT_TRUE(writer.saveArchive(name, dir.path().string(), scrambled));
    }

    // The members the written package must hold, in order.
    std::vector<Member> expectedMembers() const {
        // The order is version.kmd first, then each image followed by its .kmd metadata in addFile
        // order, then one .kum per method in addMethod order. The unzip listing is compared
        // against exactly this order.
        std::vector<Member> members = {{"version.kmd", "version=2"}};
        for (const FirmwareFile& f : images) {
            members.push_back({f.name, imageOf(f)});
            // Metadata has one key=value line per field, each ending in a line feed. The .kum
            // members below join their lines with no trailing line feed, and the empty method
            // gives an empty member.
            members.push_back(
                {f.name + ".kmd", "name=" + f.name + "\ntype=" + f.type + "\ndescription=" + f.description +
                                      "\nlocation=" + f.location + "\nstartaddress=" + f.startaddress +
                                      "\nendaddress=" + f.endaddress + "\nversion=" + f.version +
                                      "\ndevice=" + f.device + "\nui=" + f.ui + "\n"});
        }
        members.push_back({"full.kum", "boot.hex\nfw/app.bin\nempty.bin"});
        members.push_back({"single.kum", "boot.hex"});
        members.push_back({"none.kum", ""});
        return members;
    }

    TempDir dir;
    FirmwarePackage writer;
    std::vector<FirmwareFile> images;
    std::vector<UpdateMethod> methods;
};

// The loader returns an empty string on success. Files and methods must come back in the order
// they were added, with every field equal.
TEST_F(WriterTest, ScrambledPackageReadsBackAsWritten) {
    write("pkg.kfu", true);
    ASSERT_EQ(loadFirmwarePackage(dir.file("pkg.kfu")), "");
    EXPECT_EQ(packageVersion, 2);
    ASSERT_EQ(firmwareFiles.size(), images.size());
    for (std::size_t i = 0; i < images.size(); ++i) EXPECT_EQ(fields(firmwareFiles[i]), fields(images[i]));
    ASSERT_EQ(updateMethods.size(), methods.size());
    for (std::size_t i = 0; i < methods.size(); ++i) {
        EXPECT_EQ(updateMethods[i].name, methods[i].name);
        EXPECT_EQ(updateMethods[i].lines, methods[i].lines);
    }
}

// The plain archive, and the scrambled one after passing its bytes through xored, must both pass
// unzip's test mode, unpack to the expected members and list their names in the expected order.
TEST_F(WriterTest, WrittenArchiveIsValidForOtherZipTools) {
    write("plain.zip", false);
    write("pkg.kfu", true);
    const std::string descrambled = dir.file("descrambled.zip");
    writeBytes(descrambled, xored(bytesOf(dir.file("pkg.kfu"))));

    for (const std::string& path : {dir.file("plain.zip"), descrambled}) {
        // run returns a pair: first is checked as the exit status and second as the captured
        // output.
        EXPECT_EQ(run("unzip -tq " + quoted(path) + " >/dev/null").first, 0) << path;
        expectUnzipGives(path, expectedMembers(), path + ".d");
        std::string names;
        for (const Member& m : expectedMembers()) names += m.name + "\n";
        EXPECT_EQ(run("unzip -Z1 " + quoted(path)).second, names);
    }
    // After the second save, archiveBytes() has the same length as the descrambled file.
    EXPECT_EQ(writer.archiveBytes().size(), bytesOf(descrambled).size());
}

// The content is the same plain archive both times, and only the name differs. Under .kfu it is
// refused with the out-of-date message, while under .zip it loads.
TEST_F(WriterTest, PlainPackageUnderKfuNameIsRefused) {
    write("pkg.kfu", false);
    EXPECT_EQ(loadFirmwarePackage(dir.file("pkg.kfu")), "KFU file is out of date.");
    write("pkg.zip", false);
    EXPECT_EQ(loadFirmwarePackage(dir.file("pkg.zip")), "");
}

// The text formats have no escaping, so values holding a line feed or '=' do not read back as
// written.
TEST_F(WriterTest, LineFeedsAndEqualsInValuesReadBackDifferently) {
    images = {image("img.bin", "x", "1")};
    images[0].description = "first\nsecond=part";
    images[0].version = "1=2";
    methods = {{"m", {"img.bin\nother"}}};
    write("odd.kfu", true);
    ASSERT_EQ(loadFirmwarePackage(dir.file("odd.kfu")), "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    // A line feed ends the value, so "second=part" becomes a separate line and does not join the
    // description.
    EXPECT_EQ(firmwareFiles[0].description, "first");
    EXPECT_EQ(firmwareFiles[0].version, "");  // the line "version=1=2" has the key "version=1"
    // Fields after the broken lines still read correctly.
    EXPECT_EQ(firmwareFiles[0].device, "PROFINET");
    ASSERT_EQ(updateMethods.size(), 1u);
    // The one method line holding a line feed comes back as two lines.
    EXPECT_EQ(updateMethods[0].lines, (std::vector<std::string>{"img.bin", "other"}));
}

// Without create() there is no writer. saveArchive fails with the finalize message, yet it still
// leaves an empty target file.
TEST_F(WriterTest, SaveWithoutWriterFailsAndLeavesEmptyFile) {
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.saveArchive("never.kfu", dir.path().string(), true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to finalize zip archive.\n");
    EXPECT_TRUE(std::filesystem::exists(dir.file("never.kfu")));
    EXPECT_EQ(std::filesystem::file_size(dir.file("never.kfu")), 0u);

    // After a successful save the writer is gone, so a second save fails in the same way, leaves
    // an empty file and clears archiveBytes().
    write("once.zip", false);
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.saveArchive("twice.zip", dir.path().string(), false));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to finalize zip archive.\n");
    EXPECT_EQ(std::filesystem::file_size(dir.file("twice.zip")), 0u);
    EXPECT_TRUE(writer.archiveBytes().empty());
}

// After the duplicate name fails, addMethod and saveArchive fail as well, giving four messages in
// all.
TEST_F(WriterTest, FailedAddEndsTheWriter) {
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writer.create());
    EXPECT_TRUE(writer.addFile(images[0]));
    EXPECT_FALSE(writer.addFile(images[0]));  // the same member name again
    EXPECT_FALSE(writer.addMethod(methods[0]));
    EXPECT_FALSE(writer.saveArchive("broken.kfu", dir.path().string(), true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to add file to zip archive.\nFailed to add file to zip archive.\n"
              "Failed to add file to zip archive.\nFailed to finalize zip archive.\n");

    // The captured output of these two create calls must be exactly an initialize failure message
    // followed by an add failure message.
    testing::internal::CaptureStdout();
    ASSERT_TRUE(writer.create());
    EXPECT_FALSE(writer.create());  // a writer is open already
    EXPECT_EQ(testing::internal::GetCapturedStdout(),
              "Failed to initialize zip archive.\nFailed to add file to zip archive.\n");
}

// A folder that does not exist gives the write message. So does /dev/full, where writes fail for
// lack of space, and that case runs only on systems that have the device.
TEST_F(WriterTest, SaveThatCannotWriteTheFileReportsFailure) {
    ASSERT_TRUE(writer.create());
    testing::internal::CaptureStdout();
    EXPECT_FALSE(writer.saveArchive("pkg.kfu", dir.file("no-such-folder"), true));
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to write zip archive.\n");

    if (std::filesystem::exists("/dev/full")) {
        ASSERT_TRUE(writer.create());
        testing::internal::CaptureStdout();
        EXPECT_FALSE(writer.saveArchive("full", "/dev", false));
        EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to write zip archive.\n");
    }
}

TEST_F(WriterTest, WriterCanFollowALoadAndSaveReplacesTheArchive) {
    write("first.kfu", true);
    ASSERT_EQ(loadFirmwarePackage(dir.file("first.kfu")), "");
    FirmwarePackage& package = firmwarePackage;
    ASSERT_TRUE(package.create());
    ASSERT_TRUE(package.addFile(images[1]));
    ASSERT_TRUE(package.addMethod(methods[1]));
    package.saveScrambled("second.kfu", dir.path().string());
    testing::internal::CaptureStdout();
    package.save("second.zip", dir.path().string());  // no writer any more: an empty file
    EXPECT_EQ(testing::internal::GetCapturedStdout(), "Failed to finalize zip archive.\n");
    EXPECT_EQ(std::filesystem::file_size(dir.file("second.zip")), 0u);
    ASSERT_EQ(loadFirmwarePackage(dir.file("second.kfu")), "");
    ASSERT_EQ(firmwareFiles.size(), 1u);
    EXPECT_EQ(fields(firmwareFiles[0]), fields(images[1]));
}

}  // namespace
