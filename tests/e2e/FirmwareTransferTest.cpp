// One image from the tool to the simulated sensor across the test bed: command 17 sends the sensor
// into its loader, the BOOTP responder answers it, and the TFTP server on port 69 serves the image,
// with the sensor misbehaving in the ways its loader options allow.
#include <chrono>
#include <cstdio>
#include <fstream>
#include <iterator>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "firmware/Bootpd.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/TftpServer.h"
#include "firmware/UpdateFirmware.h"
#include "net/GUIProgress.h"
#include "net/SensorIdentity.h"
#include "tests/e2e/ImageTransfer.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {
using namespace std::chrono_literals;

const std::string sensorMac = "02:5e:10:ab:cd:ef";

std::vector<std::string> messages(GUIProgress& progress) {
    std::vector<std::string> lines;
    for (std::int32_t i = 0; i < progress.messageCount(); ++i) lines.push_back(progress.message(i));
    return lines;
}

std::size_t countOf(const std::vector<std::string>& lines, const std::string& line) {
    return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
}

class FirmwareTransfer : public NetnsTestBed {
  protected:
    // The simulated sensor in its namespace, storing what its loader receives.
    netns::ChildProcess startSensor(const std::vector<std::string>& loaderArgs) {
        imagePath =
            std::string("received-") + ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (char& c : imagePath)
            if (c == '/') c = '-';
        std::remove(imagePath.c_str());
        std::vector<std::string> args{"--mac", sensorMac, "--image-path", imagePath};
        args.insert(args.end(), loaderArgs.begin(), loaderArgs.end());
        auto sim = bed().startSensorSim(args);
        return sim;
    }

    // What the update page does for one image: the server already serving, command 17, then the
    // BOOTP answer. The MAC is given in upper case, as the node list spells it.
    Bootpd::Result commandAndAnswer(GUIProgress& progress) {
        sensorIp = bed().sensorIp;
        sendCommand17(&progress);
        Bootpd bootpd;
        bootpd.m_broadcastIp = "255.255.255.255";
        bootpd.m_interfaceIp = bed().hostIp;
        bootpd.m_targetIp = bed().sensorIp;
        bootpd.m_targetMac = "02:5E:10:AB:CD:EF";
        return bootpd.run(10s);
    }

    // Serves `image` with a TftpServer on port 69 until it stops.
    std::vector<std::string> serve(const std::vector<std::uint8_t>& image, GUIProgress& progress,
                                   std::chrono::milliseconds requestTimeout = 15s) {
        TftpServer server(&progress, image.data(), image.size());
        TftpServerSettings settings;
        settings.requestTimeout = requestTimeout;
        server.setSettings(settings);
        progress.running = true;
        std::thread listener([&] { server.run(); });
        EXPECT_EQ(commandAndAnswer(progress), Bootpd::Result::answered);
        listener.join();
        return messages(progress);
    }

    // The whole hand-over as the update page runs it: the sensor's identity read, the image put into
    // the package's list, the worker serving it while command 17 and the BOOTP answer go out.
    std::vector<std::string> update(const std::vector<std::uint8_t>& bytes, GUIProgress& progress) {
        GUIProgress identity;
        identity.running = true;
        EXPECT_TRUE(getSensorInfo(bed().sensorIp, &identity));
        FirmwareFile file;
        file.name = "sensor.bin";
        file.type = "bin";
        file.device = "PROFINET";
        file.ui = "0x8a1b2c3d";
        std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[bytes.size() + 1]);
        std::copy(bytes.begin(), bytes.end(), data.get());
        file.data = data;
        file.size = bytes.size();
        firmwareFiles = {file};

        progress.running = true;
        std::thread worker([&] { updateFirmware("sensor.bin", false, &progress); });
        EXPECT_EQ(commandAndAnswer(progress), Bootpd::Result::answered);
        worker.join();
        firmwareFiles.clear();
        return messages(progress);
    }

    std::string imagePath;
};

class ImageSizes : public FirmwareTransfer, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ImageSizes, ReachTheSensorByteForByte) {
    const auto image = makeImage(GetParam());
    auto sim = startSensor({});
    GUIProgress progress;
    const auto lines = withoutResends(update(image, progress));

    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, " + std::to_string(image.size()) + " bytes", 10s))
        << "last server line: " << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(readFile(imagePath), image);

    const std::vector<std::string> expected = expectedServerLog(image.size());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
    EXPECT_FALSE(progress.running);
    EXPECT_EQ(progress.max(), static_cast<std::int32_t>(image.size() / 516));
}

INSTANTIATE_TEST_SUITE_P(Bytes, ImageSizes, ::testing::Values(0, 1000, 512 * 20, 65536u * 512 + 100));

TEST_F(FirmwareTransfer, DataComesFromATransferPortBetween1024And5000) {
    const auto image = makeImage(3000);
    auto sim = startSensor({});
    GUIProgress progress;
    serve(image, progress);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 3000 bytes", 10s));
    const std::regex portLine("sensorsim: transfer port ([0-9]+)");
    std::smatch match;
    bool found = false;
    for (const auto& line : sim.outputLines()) {
        if (std::regex_match(line, match, portLine)) {
            found = true;
            const int port = std::stoi(match[1]);
            EXPECT_GE(port, 1024);
            EXPECT_LE(port, 5000);
        }
    }
    EXPECT_TRUE(found);
}

TEST_F(FirmwareTransfer, ASilentLoaderGetsFiveResendsThenTheServerWaitsForANewRequest) {
    const auto image = makeImage(2000);
    auto sim = startSensor({"--loader-fault", "silent"});
    GUIProgress progress;
    const auto lines = serve(image, progress, 3s);
    EXPECT_EQ(countOf(lines, "Send packets No.1."), 5u);
    const auto failed =
        std::find(lines.begin(), lines.end(), "Error: The download failed and cannot be resent. WAIT_ACK");
    ASSERT_NE(failed, lines.end());
    EXPECT_EQ(lines.back(), "Error: No read request arrived. The server stops waiting.");
}

TEST_F(FirmwareTransfer, AnUnacknowledgedBlockIsResentAndTheTransferSucceeds) {
    const auto image = makeImage(1500);
    auto sim = startSensor({"--loader-fault", "drop-acks", "--loader-drop-acks", "2"});
    GUIProgress progress;
    const auto lines = serve(image, progress);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 1500 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_EQ(countOf(lines, "Send packets No.1."), 2u);
    EXPECT_EQ(lines.back(), "server stopped");
}

TEST_F(FirmwareTransfer, AnAckFromAWrongPortDrawsAHundredByteErrorAndTheTransferGoesOn) {
    const auto image = makeImage(5000);
    auto sim = startSensor({"--loader-fault", "wrong-port-ack"});
    GUIProgress progress;
    const auto lines = serve(image, progress);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 5000 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_NE(std::find(sim.outputLines().begin(), sim.outputLines().end(),
                        "sensorsim: wrong-port ack answered: 100 bytes, opcode 5, Source port is wrong"),
              sim.outputLines().end());
    EXPECT_EQ(lines.back(), "server stopped");
}

TEST_F(FirmwareTransfer, AnErrorFromTheLoaderEndsTheTransferAndItsNextRequestSucceeds) {
    const auto image = makeImage(4000);
    auto sim = startSensor({"--loader-fault", "send-error"});
    GUIProgress progress;
    const auto lines = serve(image, progress);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 4000 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_EQ(countOf(lines, "Error: Download failed. (WAIT_ACK  Loader aborted)"), 1u);
    EXPECT_EQ(countOf(lines, "The opcode is RRQ"), 2u);
    EXPECT_EQ(lines.back(), "server stopped");
}
}  // namespace
