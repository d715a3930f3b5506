// Files the tool writes in the working directory or where the technician points (settings, "elog.binary",
// .kel) are written only as regular files at the named place, never through a symbolic link; in the
// program's own names no component is followed.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>

#include "net/TcpHandler.h"
#include "net/platform/FileWrite.h"
#include "tests/net/SimulatedSensor.h"
#include "tests/net/TestWorkingDirectory.h"

namespace fs = std::filesystem;

namespace {

std::string readText(const fs::path& path) {
    std::ifstream file(path, std::ios::binary);
    return {std::istreambuf_iterator<char>(file), {}};
}

void writeText(const fs::path& path, const std::string& text) {
    std::ofstream(path, std::ios::binary) << text;
}

}  // namespace

TEST(FileWrite, CreatesAndReplacesTheWholeContent) {
    const TestWorkingDirectory folder;
    ASSERT_TRUE(writeWholeFile("out.bin", "a longer first content", 22));
    EXPECT_EQ(readText("out.bin"), "a longer first content");
    ASSERT_TRUE(writeWholeFile("out.bin", "short", 5));
    EXPECT_EQ(readText("out.bin"), "short");
    ASSERT_TRUE(writeWholeFile("empty.bin", "", 0));
    EXPECT_TRUE(fs::exists("empty.bin"));
}

TEST(FileWrite, RefusesWhatIsNotARegularFileAtTheNamedPlace) {
    const TestWorkingDirectory folder;
    writeText("precious", "keep me");
    fs::create_symlink("precious", "link-to-file");
    fs::create_symlink("not-there-yet", "dangling-link");
    ASSERT_EQ(::mkfifo("pipe", 0600), 0);
    fs::create_directory("folder");
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {"link-to-file", ELOOP},   // would overwrite the link's target
        {"dangling-link", ELOOP},  // would create the link's target
        {"pipe", ENXIO},           // would wait for a reader for ever
        {"folder", EISDIR},       {"missing/file", ENOENT},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(writeWholeFile(c.path, "x", 1)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(readText("precious"), "keep me");
    EXPECT_FALSE(fs::exists("not-there-yet"));
}

TEST(FileWrite, OwnFileIsWrittenInItsOwnFolders) {
    const TestWorkingDirectory folder;
    fs::create_directories("config/deeper");
    ASSERT_TRUE(writeOwnFile("config/deeper/settings.ini", "first", 5));
    ASSERT_TRUE(writeOwnFile("config/deeper/settings.ini", "two", 3));
    EXPECT_EQ(readText("config/deeper/settings.ini"), "two");
}

TEST(FileWrite, OwnFileFollowsNoLinkInAnyComponent) {
    const TestWorkingDirectory folder;
    fs::create_directory("elsewhere");
    writeText("elsewhere/settings.ini", "keep me");
    writeText("precious", "keep me");
    fs::create_directory("config");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "linked-config");
    fs::create_directory_symlink(fs::absolute("elsewhere"), "config/linked-deeper");
    fs::create_symlink(fs::absolute("precious"), "config/linked-file");
    const struct {
        const char* path;
        int error;
    } cases[] = {
        {"linked-config/settings.ini", ENOTDIR},         // a link in place of the folder
        {"config/linked-deeper/settings.ini", ENOTDIR},  // ... of a folder further down
        {"config/linked-file", ELOOP},                   // a link in place of the file
        {"missing/settings.ini", ENOENT},
        {"/tmp/settings.ini", EINVAL},  // not the program's own name below the working directory
        {"config/../precious", EINVAL},
        {"config//settings.ini", EINVAL},
        {"", EINVAL},
    };
    for (const auto& c : cases) {
        errno = 0;
        EXPECT_FALSE(writeOwnFile(c.path, "x", 1)) << c.path;
        EXPECT_EQ(errno, c.error) << c.path;
    }
    EXPECT_EQ(readText("elsewhere/settings.ini"), "keep me");
    EXPECT_EQ(readText("precious"), "keep me");
}

TEST(FileWrite, ElogBinaryIsNotWrittenThroughALink) {
    const TestWorkingDirectory folder;
    writeText("precious", "keep me");
    fs::create_symlink("precious", "elog.binary");
    SimulatedSensor sim;
    TcpHandler handler(sim.address(), TcpHandler::commandPort);
    ASSERT_EQ(handler.status(), 0);
    EXPECT_EQ(handler.dumpErrorLog().size(), 2048u);
    EXPECT_EQ(readText("precious"), "keep me");
    EXPECT_TRUE(fs::is_symlink("elog.binary"));
}
