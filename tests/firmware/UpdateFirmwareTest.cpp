// The update worker with images put straight into firmwareFiles and a UID into sensorInfo; images that
// pass the checks are served on a loopback port and fetched with curl.
#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <string>
#include <thread>
#include <vector>

#include <unistd.h>

#include "firmware/FirmwarePackage.h"
#include "firmware/UpdateFirmware.h"
#include "net/SensorIdentity.h"
#include "net/platform/UdpSocket.h"

namespace {
using namespace std::chrono_literals;

FirmwareFile image(const std::string& name, std::uint64_t size, const std::string& type = "bin",
                   const std::string& device = "PROFINET", const std::string& ui = "0x11111111,0x8a1b2c3d") {
    FirmwareFile file;
    file.name = name;
    file.type = type;
    file.device = device;
    file.ui = ui;
    std::shared_ptr<std::uint8_t[]> bytes(new std::uint8_t[size ? size : 1]);
    for (std::uint64_t i = 0; i < size; ++i) bytes[i] = static_cast<std::uint8_t>(i * 37 + 1);
    file.data = bytes;
    file.size = size;
    return file;
}

std::vector<std::string> messages(GUIProgress& progress) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < progress.messageCount(); ++i) lines.push_back(progress.message(i));
    return lines;
}

class UpdateFirmwareTest : public ::testing::Test {
  protected:
    void SetUp() override {
        firmwareFiles.clear();
        sensorInfo = SensorInfo{};
        sensorInfo.uid = "0x8a1b2c3d";
        settings.listen = UdpEndpoint{ipv4FromText("127.0.0.1"), 0};
        settings.transferPort = 0;
        settings.requestTimeout = 10s;
        settings.handOver = &handOver;
    }
    void TearDown() override { firmwareFiles.clear(); }

    // Runs the worker as the update page does; returns its log.
    std::vector<std::string> update(const std::string& name, bool skipUiCheck = false) {
        std::thread worker([&] { updateFirmware(name, skipUiCheck, &progress, settings); });
        worker.join();
        return messages(progress);
    }

    // Runs the worker and fetches the image with curl once it listens; returns the bytes fetched.
    std::string updateAndFetch(const std::string& name, bool skipUiCheck = false) {
        const std::int32_t before = progress.messageCount();
        std::thread worker([&] { updateFirmware(name, skipUiCheck, &progress, settings); });
        // The listener takes a free port and names it in its fifth line.
        const std::string listening = "Listening to port ";
        const auto bound = std::chrono::steady_clock::now() + 20s;
        while (progress.messageCount() < before + 5 && std::chrono::steady_clock::now() < bound)
            std::this_thread::sleep_for(2ms);
        std::string fetched;
        const std::string line = progress.message(before + 4);
        if (line.rfind(listening, 0) == 0) {
            const std::string port = line.substr(listening.size());
            // ctest runs the cases of this file side by side in one working directory.
            const std::string output = "fetched-" + std::to_string(getpid()) + "-" + name;
            const std::string command = "curl -s --max-time 10 --tftp-no-options -o " + output +
                                        " tftp://127.0.0.1:" + port + "/TestFile1.a51";
            EXPECT_EQ(std::system(command.c_str()), 0);
            std::ifstream in(output, std::ios::binary);
            fetched.assign(std::istreambuf_iterator<char>(in), {});
            std::remove(output.c_str());
        } else {
            ADD_FAILURE() << "the server did not listen";
            handOver.stopRequested = true;
        }
        worker.join();
        return fetched;
    }

    GUIProgress progress;
    TftpServerSettings settings;
    BootHandOver handOver;  // the settings' hand-over: how a test stops the server
};

std::string bytesOf(const FirmwareFile& file) {
    return std::string(reinterpret_cast<const char*>(file.data.get()), file.size);
}

TEST_F(UpdateFirmwareTest, ServesAMatchingImageAndEndsWithDone) {
    firmwareFiles = {image("other.bin", 100), image("main.bin", 5160)};
    EXPECT_EQ(updateAndFetch("main.bin"), bytesOf(firmwareFiles[1]));
    const auto lines = messages(progress);
    EXPECT_EQ(lines.front(), "=TFTP Protocol - Server Side=");
    ASSERT_GE(lines.size(), 4u);
    EXPECT_EQ(std::vector<std::string>(lines.end() - 4, lines.end()),
              (std::vector<std::string>{"Download successful", "firmware update successful", "server stopped",
                                        "DONE"}));
    // 5160 bytes go out in ten full blocks and one of 40 bytes: the bar ends full.
    EXPECT_EQ(progress.max(), 11);
    EXPECT_EQ(progress.position(), 11);
}

// The flag belongs to the page that starts the worker; the worker neither sets nor clears it.
TEST_F(UpdateFirmwareTest, LeavesTheRunningFlagToWhoeverStartedIt) {
    firmwareFiles = {image("main.bin", 700), image("refused.bin", 700, "bin", "PROFINET", "0x11111111")};
    for (const bool running : {true, false}) {
        progress.running = running;
        EXPECT_EQ(updateAndFetch("main.bin"), bytesOf(firmwareFiles[0]));
        EXPECT_EQ(progress.running, running);
        EXPECT_EQ(update("refused.bin").back(), "DONE");
        EXPECT_EQ(progress.running, running);
    }
}

// The page asks before it sends the sensor anything; the worker's own decision is the same.
TEST_F(UpdateFirmwareTest, ChecksAnImageWithoutSendingIt) {
    firmwareFiles = {image("main.bin", 700), image("other.bin", 700, "bin", "PROFINET", "0x11111111"),
                     image("profinet.bin", 700, "bin", "profinet"), image("hex.bin", 700, "hex")};
    const auto main = checkImage("main.bin", false);
    EXPECT_TRUE(main.found);
    EXPECT_TRUE(main.served);
    EXPECT_EQ(main.refusal, "");
    EXPECT_EQ(main.file.size, 700u);
    const auto other = checkImage("other.bin", false);
    EXPECT_FALSE(other.served);
    EXPECT_EQ(other.refusal, "fw file doesn't support connected sensor. ErrorCode 0x554944");
    EXPECT_TRUE(checkImage("other.bin", true).served);
    EXPECT_EQ(checkImage("profinet.bin", false).refusal,
              "fw file doesn't support connected sensor. ErrorCode 0x424C4944");
    const auto hex = checkImage("hex.bin", false);
    EXPECT_FALSE(hex.served);
    EXPECT_EQ(hex.refusal, "");
    const auto missing = checkImage("missing.bin", false);
    EXPECT_FALSE(missing.found);
    EXPECT_FALSE(missing.served);
}

TEST_F(UpdateFirmwareTest, ServesWithoutAnIdentityWhenTheUidCheckIsSkipped) {
    sensorInfo.uid.clear();
    firmwareFiles = {image("main.bin", 700)};
    EXPECT_EQ(updateAndFetch("main.bin", true), bytesOf(firmwareFiles[0]));
    EXPECT_EQ(messages(progress).back(), "DONE");
}

struct RefusalCase {
    const char* name;
    FirmwareFile file;
    std::string sensorUid;
    std::vector<std::string> log;
    std::int32_t max;
};

void PrintTo(const RefusalCase& c, std::ostream* out) { *out << c.name; }

class Refusal : public UpdateFirmwareTest, public ::testing::WithParamInterface<RefusalCase> {};

// Nothing is served: the log holds the check's line (if any) and "DONE", and the bar's maximum is the
// image's block count. The BOOTP responder of the image learns that no server will take a read request.
TEST_P(Refusal, LogsTheReasonThenDone) {
    const auto& param = GetParam();
    sensorInfo.uid = param.sensorUid;
    firmwareFiles = {param.file};
    EXPECT_EQ(update("main.bin"), param.log);
    EXPECT_EQ(progress.max(), param.max);
    EXPECT_EQ(progress.position(), 0);
    EXPECT_TRUE(handOver.serverEnded);
    EXPECT_FALSE(handOver.serverListening);
    EXPECT_FALSE(handOver.readRequestTaken);
}

const std::string uidLine = "fw file doesn't support connected sensor. ErrorCode 0x554944";
const std::string deviceLine = "fw file doesn't support connected sensor. ErrorCode 0x424C4944";

INSTANTIATE_TEST_SUITE_P(
    Manifests, Refusal,
    ::testing::Values(
        RefusalCase{"UidInUpperCase",
                    image("main.bin", 5160, "bin", "PROFINET", "0x8A1B2C3D"),
                    "0x8a1b2c3d",
                    {uidLine, "DONE"},
                    11},
        RefusalCase{"UidNotListed",
                    image("main.bin", 1032, "bin", "PROFINET", "0x11111111"),
                    "0x8a1b2c3d",
                    {uidLine, "DONE"},
                    3},
        RefusalCase{"NoIdentityRead", image("main.bin", 1032), "", {uidLine, "DONE"}, 3},
        RefusalCase{"ShortUid", image("main.bin", 1032, "bin", "PROFINET", "0x"), "0x", {uidLine, "DONE"}, 3},
        RefusalCase{"DeviceWithTrailingBlank",
                    image("main.bin", 1032, "bin", "PROFINET "),
                    "0x8a1b2c3d",
                    {deviceLine, "DONE"},
                    3},
        RefusalCase{"DeviceInLowerCase",
                    image("main.bin", 1032, "bin", "profinet"),
                    "0x8a1b2c3d",
                    {deviceLine, "DONE"},
                    3},
        RefusalCase{"TypeInUpperCase", image("main.bin", 1032, "BIN"), "0x8a1b2c3d", {"DONE"}, 3},
        RefusalCase{"NameNotInPackage", image("other.bin", 1032), "0x8a1b2c3d", {"DONE"}, 0}),
    [](const auto& info) { return std::string(info.param.name); });

TEST_F(UpdateFirmwareTest, TakesTheFirstOfTwoImagesOfTheSameName) {
    firmwareFiles = {image("main.bin", 5160, "hex"), image("main.bin", 516 * 3, "bin")};
    EXPECT_EQ(update("main.bin"), std::vector<std::string>{"DONE"});
    EXPECT_EQ(progress.max(), 11);
}

TEST_F(UpdateFirmwareTest, EndsWithTheServersErrorLineAndDoneWhenTheSensorNeverAsks) {
    settings.requestTimeout = 300ms;
    firmwareFiles = {image("main.bin", 1000)};
    const auto lines = update("main.bin");
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], "Error: No read request arrived. The server stops waiting.");
    EXPECT_EQ(lines.back(), "DONE");
}
TEST_F(UpdateFirmwareTest, EndsAtOnceWithOneLineWhenTheServersPortIsTaken) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bind(settings.listen));
    settings.listen.port = holder.localPort();
    firmwareFiles = {image("main.bin", 1000)};
    const auto start = std::chrono::steady_clock::now();
    const auto lines = update("main.bin");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 5s);  // far below the request wait of 10 s
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], portInUseLine(holder.localPort()));
    EXPECT_EQ(lines.back(), "DONE");
    EXPECT_TRUE(handOver.serverEnded);
}
}  // namespace
