#include "firmware/ZipArchive.h"

#include <fcntl.h>
#include <gtest/gtest.h>

#include <filesystem>

#include "tests/firmware/PackageTestSupport.h"

using namespace packagetest;

namespace {

std::vector<std::uint8_t> asBytes(const std::string& text) { return {text.begin(), text.end()}; }

class ZipArchiveTest : public ::testing::Test {
  protected:
    TempDir dir;
};

TEST_F(ZipArchiveTest, ReaderListsMembersInCentralDirectoryOrderWithStoredNames) {
    const std::vector<Member> members = {
        {"z-last-alphabetically.bin", imageBytes(7000, 4)}, {"Dir/Sub/Mixed.Case", "abc"}, {"empty", ""}};
    for (bool deflated : {false, true}) {
        const std::string path = dir.file(deflated ? "d.zip" : "s.zip");
        makeZipWithPython(path, members, deflated, dir);
        const std::vector<std::uint8_t> bytes = asBytes(bytesOf(path));

        ZipArchive zip;
        ASSERT_TRUE(zip.readerInitMem(bytes.data(), bytes.size()));
        EXPECT_EQ(zip.mode(), ZipArchive::Mode::Reader);
        ASSERT_EQ(zip.memberCount(), members.size());
        for (std::uint64_t i = 0; i < members.size(); ++i) {
            ZipArchive::MemberStat stat;
            ASSERT_TRUE(zip.memberStat(i, stat));
            EXPECT_TRUE(stat.extractable);
            EXPECT_EQ(stat.name, members[i].name);
            EXPECT_EQ(stat.uncompressedSize, members[i].bytes.size());
            std::vector<std::uint8_t> out(stat.uncompressedSize);
            ASSERT_TRUE(zip.extractToMem(i, out.data(), out.size()));
            EXPECT_EQ(out, asBytes(members[i].bytes));
            if (!out.empty()) {
                EXPECT_FALSE(zip.extractToMem(i, out.data(), out.size() - 1));
            }
        }
        ZipArchive::MemberStat stat;
        EXPECT_FALSE(zip.memberStat(members.size(), stat));
        zip.readerEnd();
        EXPECT_EQ(zip.mode(), ZipArchive::Mode::Idle);
        EXPECT_EQ(zip.memberCount(), 0u);
    }
}

TEST_F(ZipArchiveTest, ReaderRefusesBytesWithoutArchive) {
    const std::vector<std::uint8_t> noise = asBytes(imageBytes(4096, 5));
    const std::vector<std::uint8_t> endRecordOnly = {'P', 'K', 5, 6, 0, 0, 0, 0, 0, 0, 0,
                                                     0,   0,   0, 0, 0, 0, 0, 0, 0, 0, 0};
    ZipArchive zip;
    EXPECT_FALSE(zip.readerInitMem(noise.data(), noise.size()));
    EXPECT_FALSE(zip.readerInitMem(endRecordOnly.data(), endRecordOnly.size() - 1));
    EXPECT_EQ(zip.mode(), ZipArchive::Mode::Idle);
    ASSERT_TRUE(zip.readerInitMem(endRecordOnly.data(), endRecordOnly.size()));
    EXPECT_EQ(zip.memberCount(), 0u);
}

TEST_F(ZipArchiveTest, WrittenArchivePassesUnzipAndHoldsDeflatedMembersInOrder) {
    const std::vector<Member> members = {{"version.kmd", "version=2"},
                                         {"fw/b.bin", imageBytes(50000, 6)},
                                         {"a.bin", ""},
                                         {"fw/b.bin.kmd", "x=y\n"}};
    ZipArchive zip;
    ASSERT_TRUE(zip.writerInitHeap());
    for (const Member& m : members) ASSERT_TRUE(zip.writerAddMem(m.name, m.bytes.data(), m.bytes.size()));
    std::vector<std::uint8_t> archive;
    ASSERT_TRUE(zip.writerFinalizeHeapArchive(archive));
    zip.writerEnd();
    const std::string path = dir.file("written.zip");
    writeBytes(path, std::string(archive.begin(), archive.end()));

    EXPECT_EQ(run("unzip -tq " + quoted(path) + " >/dev/null").first, 0);
    std::string names;
    for (const Member& m : members) names += m.name + "\n";
    EXPECT_EQ(run("unzip -Z1 " + quoted(path)).second, names);
    EXPECT_NE(run("unzip -v " + quoted(path) + " fw/b.bin").second.find("Defl:N"), std::string::npos);
    expectUnzipGives(path, members, dir.file("out"));

    ZipArchive reader;
    ASSERT_TRUE(reader.readerInitMem(archive.data(), archive.size()));
    EXPECT_EQ(reader.memberCount(), members.size());

    // The same archive scrambled: a reader given the key sees it as it was, and the bytes stay as given.
    std::vector<std::uint8_t> scrambled = archive;
    for (auto& byte : scrambled) byte ^= packageScrambleKey;
    const std::vector<std::uint8_t> asGiven = scrambled;
    ZipArchive unscrambling;
    EXPECT_FALSE(unscrambling.readerInitMem(scrambled.data(), scrambled.size()));
    ASSERT_TRUE(unscrambling.readerInitMem(scrambled.data(), scrambled.size(), packageScrambleKey));
    ASSERT_EQ(unscrambling.memberCount(), members.size());
    for (std::uint64_t i = 0; i < members.size(); ++i) {
        ZipArchive::MemberStat stat;
        ASSERT_TRUE(unscrambling.memberStat(i, stat));
        EXPECT_EQ(stat.name, members[i].name);
        std::string out(stat.uncompressedSize, '\0');
        ASSERT_TRUE(unscrambling.extractToMem(i, reinterpret_cast<std::uint8_t*>(out.data()), out.size()));
        EXPECT_EQ(out, members[i].bytes);
    }
    EXPECT_EQ(scrambled, asGiven);
}

// The package reader's way: the archive read from its file as the members are extracted.
TEST_F(ZipArchiveTest, ReaderOverAFileExtractsAsItReadsAndTakesAShrunkFileAsDamaged) {
    const std::vector<Member> members = {{"a.bin", imageBytes(70000, 5)}, {"b.kmd", "name=b\n"}};
    const std::string path = dir.file("read-from-file.kfu");
    makeZipWithPython(path, members, true, dir);
    writeBytes(path, xored(bytesOf(path)));
    const auto size = static_cast<std::uint64_t>(std::filesystem::file_size(path));

    ZipArchive zip;
    ASSERT_TRUE(zip.readerInitFile(::open(path.c_str(), O_RDONLY | O_CLOEXEC), size, packageScrambleKey));
    ZipArchive::MemberStat stat;
    ASSERT_TRUE(zip.memberStat(1, stat));
    std::string manifest(stat.uncompressedSize, '\0');
    ASSERT_TRUE(zip.extractToMem(1, reinterpret_cast<std::uint8_t*>(manifest.data()), manifest.size()));
    EXPECT_EQ(manifest, members[1].bytes);

    // Cut under the open reader: the member's data is gone, so it fails to extract.
    std::filesystem::resize_file(path, 1000);
    ASSERT_TRUE(zip.memberStat(0, stat));
    std::string image(stat.uncompressedSize, '\0');
    EXPECT_FALSE(zip.extractToMem(0, reinterpret_cast<std::uint8_t*>(image.data()), image.size()));
    zip.readerEnd();
    EXPECT_EQ(zip.mode(), ZipArchive::Mode::Idle);
}

TEST_F(ZipArchiveTest, WriterWithoutMembersGivesEmptyArchive) {
    ZipArchive zip;
    ASSERT_TRUE(zip.writerInitHeap());
    std::vector<std::uint8_t> archive;
    ASSERT_TRUE(zip.writerFinalizeHeapArchive(archive));
    const std::string path = dir.file("empty.zip");
    writeBytes(path, std::string(archive.begin(), archive.end()));
    EXPECT_EQ(run("/usr/bin/python3 -c 'import sys, zipfile; "
                  "print(len(zipfile.ZipFile(sys.argv[1]).namelist()))' " +
                  quoted(path))
                  .second,
              "0\n");
}

TEST_F(ZipArchiveTest, WriterRefusesWhatItCannotWrite) {
    ZipArchive zip;
    std::vector<std::uint8_t> archive;
    EXPECT_FALSE(zip.writerAddMem("a", "x", 1));  // no writer yet
    EXPECT_FALSE(zip.writerFinalizeHeapArchive(archive));
    ASSERT_TRUE(zip.writerInitHeap());
    EXPECT_FALSE(zip.writerInitHeap());
    EXPECT_FALSE(zip.readerInitMem(archive.data(), 0));
    ASSERT_TRUE(zip.writerAddMem("a", "x", 1));
    EXPECT_FALSE(zip.writerAddMem("a", "y", 1));  // a second member of the same name
    EXPECT_FALSE(zip.writerAddMem(std::string("b\0c", 3), "y", 1));
    EXPECT_FALSE(zip.writerAddMem("c", nullptr, 1));
    ASSERT_TRUE(zip.writerFinalizeHeapArchive(archive));
    EXPECT_FALSE(zip.writerAddMem("d", "z", 1));
    std::vector<std::uint8_t> again;
    EXPECT_FALSE(zip.writerFinalizeHeapArchive(again));
    zip.writerEnd();
    EXPECT_EQ(zip.mode(), ZipArchive::Mode::Idle);

    ZipArchive reader;
    ASSERT_TRUE(reader.readerInitMem(archive.data(), archive.size()));
    ASSERT_EQ(reader.memberCount(), 1u);
    std::uint8_t byte = 0;
    ASSERT_TRUE(reader.extractToMem(0, &byte, 1));
    EXPECT_EQ(byte, 'x');
}

TEST_F(ZipArchiveTest, StatTellsThatALengthTheDataCannotHoldIsNotExtractable) {
    // One deflated member, then its stated length (local header and central directory) made huge.
    const std::string path = dir.file("bomb.zip");
    makeZipWithPython(path, {{"big.bin", std::string(2000, 'a')}}, true, dir);
    std::string bytes = bytesOf(path);
    for (const char* signature : {"PK\x03\x04", "PK\x01\x02"}) {
        const std::size_t header = bytes.find(signature);
        const std::size_t sizeField = header + (signature[2] == 3 ? 22 : 24);
        bytes.replace(sizeField, 4, "\xff\xff\xff\x7f");
    }
    const std::vector<std::uint8_t> archive = asBytes(bytes);
    ZipArchive zip;
    ASSERT_TRUE(zip.readerInitMem(archive.data(), archive.size()));
    ZipArchive::MemberStat stat;
    ASSERT_TRUE(zip.memberStat(0, stat));
    EXPECT_EQ(stat.name, "big.bin");
    EXPECT_FALSE(stat.extractable);
    std::uint8_t byte = 0;
    EXPECT_FALSE(zip.extractToMem(0, &byte, 1));
}

}  // namespace
