// One image from the tool to the simulated sensor across the test bed: command 17 sends the sensor
// into its loader, the BOOTP responder answers it, and the TFTP server on port 69 serves the image,
// with the sensor misbehaving in the ways its loader options allow.
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <memory>
#include <regex>
#include <string>
#include <thread>
#include <vector>

#include "firmware/BootHandOver.h"
#include "firmware/Bootpd.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/TftpServer.h"
#include "firmware/UpdateFirmware.h"
#include "net/GUIProgress.h"
#include "net/SensorIdentity.h"
#include "tests/ParamName.h"
#include "net/platform/UdpSocket.h"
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

    // What the update page sets for one image's server: tied to the host's adapter, serving only the
    // address that the BOOTP answer gives the sensor, and linked to the responder by the hand-over.
    TftpServerSettings pageSettings(BootHandOver& handOver, std::chrono::milliseconds requestTimeout = 15s) {
        TftpServerSettings settings;
        settings.requestTimeout = requestTimeout;
        settings.interfaceAddress = ipv4FromText(bed().hostIp);
        settings.clientAddress = ipv4FromText(bed().sensorIp);
        settings.handOver = &handOver;
        return settings;
    }

    // What the update page does for one image beside its server: command 17 once the BOOTP and TFTP
    // ports are both held, then the BOOTP answer. The MAC is given in upper case, as the node list
    // spells it.
    Bootpd::Result commandAndAnswer(GUIProgress& progress, BootHandOver& handOver,
                                    std::chrono::milliseconds wait = 10s) {
        sensorIp = bed().sensorIp;
        Bootpd bootpd;
        bootpd.m_broadcastIp = "255.255.255.255";
        bootpd.m_interfaceIp = bed().hostIp;
        bootpd.m_targetIp = bed().sensorIp;
        bootpd.m_targetMac = "02:5E:10:AB:CD:EF";
        bootpd.m_handOver = &handOver;
        return bootpd.run(wait, [&] { sendCommand17(&progress); });
    }

    // True when the sensor went into its loader (took command 17) during the test.
    static bool loaderStarted(netns::ChildProcess& sim) {
        sim.stopAndReadAll();
        const auto& lines = sim.outputLines();
        return std::find(lines.begin(), lines.end(), "sensorsim: loader started") != lines.end();
    }

    // Serves `image` with a TftpServer on port 69 until it stops.
    std::vector<std::string> serve(const std::vector<std::uint8_t>& image, GUIProgress& progress,
                                   std::chrono::milliseconds requestTimeout = 15s) {
        BootHandOver handOver;
        TftpServer server(&progress, image.data(), image.size());
        server.setSettings(pageSettings(handOver, requestTimeout));
        std::thread listener([&] { server.run(); });
        EXPECT_EQ(commandAndAnswer(progress, handOver), Bootpd::Result::answered);
        listener.join();
        return messages(progress);
    }

    // The sensor's identity read and the image put into the package's list, as before an update.
    void prepareUpdate(const std::vector<std::uint8_t>& bytes) {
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
    }

    // The whole hand-over as the update page runs it: the worker serving the image while command 17
    // and the BOOTP answer go out.
    std::vector<std::string> update(const std::vector<std::uint8_t>& bytes, GUIProgress& progress) {
        prepareUpdate(bytes);
        std::thread worker([&] { updateFirmware("sensor.bin", false, &progress, pageSettings(handOver)); });
        bootpResult = commandAndAnswer(progress, handOver);
        worker.join();
        firmwareFiles.clear();
        return messages(progress);
    }

    // A third host on the sensor's segment: a second address on the sensor's interface and a socket
    // bound to it (made in the sensor namespace, where it stays whichever thread uses it).
    std::unique_ptr<UdpSocket> thirdHost() {
        std::unique_ptr<UdpSocket> socket;
        bed().runInSensor([&] {
            const std::string add = "ip addr add " + thirdHostIp() + "/24 dev " + bed().sensorIf + " 2>&1";
            ASSERT_EQ(std::system(add.c_str()), 0) << add;
            socket = std::make_unique<UdpSocket>();
            ASSERT_TRUE(socket->bindToDevice(bed().sensorIf));
            ASSERT_TRUE(socket->bind(UdpEndpoint{ipv4FromText(thirdHostIp()), 0}));
        });
        return socket;
    }
    std::string thirdHostIp() { return bed().subnet + ".99"; }

    // The server's transfer port as the loader reports it; 0 when it does not within `limit`.
    static std::uint16_t waitForTransferPort(netns::ChildProcess& sim, std::chrono::milliseconds limit) {
        const std::regex portLine("sensorsim: transfer port ([0-9]+)");
        const auto end = std::chrono::steady_clock::now() + limit;
        while (std::chrono::steady_clock::now() < end) {
            for (const auto& line : sim.outputLines()) {
                std::smatch match;
                if (std::regex_match(line, match, portLine))
                    return static_cast<std::uint16_t>(std::stoi(match[1]));
            }
            sim.waitForLine("sensorsim: transfer port", 50ms);  // reads on; no such bare line comes
        }
        return 0;
    }

    std::string imagePath;
    Bootpd::Result bootpResult = Bootpd::Result::failed;
    BootHandOver handOver;  // of the last update()
};

std::vector<std::uint8_t> readRequest() {
    std::vector<std::uint8_t> packet{0, 1};
    for (const char* text : {"TestFile1.a51", "octet"}) {
        packet.insert(packet.end(), text, text + std::strlen(text));
        packet.push_back(0);
    }
    return packet;
}

class ImageSizes : public FirmwareTransfer, public ::testing::WithParamInterface<std::size_t> {};

TEST_P(ImageSizes, ReachTheSensorByteForByte) {
    const auto image = makeImage(GetParam());
    auto sim = startSensor({});
    GUIProgress progress;
    const auto lines = withoutResends(update(image, progress));
    EXPECT_EQ(bootpResult, Bootpd::Result::answered);

    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, " + std::to_string(image.size()) + " bytes", 10s))
        << "last server line: " << (lines.empty() ? "" : lines.back());
    EXPECT_EQ(readFile(imagePath), image);

    const std::vector<std::string> expected = expectedServerLog(image.size());
    ASSERT_EQ(lines.size(), expected.size());
    for (std::size_t i = 0; i < lines.size(); ++i) ASSERT_EQ(lines[i], expected[i]) << "line " << i;
    // Every block counted once, past block number 65535 too: the bar ends full.
    const auto blocks = static_cast<std::int32_t>(image.size() / 512 + 1);
    EXPECT_EQ(progress.max(), blocks);
    EXPECT_EQ(progress.position(), blocks);
}

INSTANTIATE_TEST_SUITE_P(Bytes, ImageSizes, ::testing::Values(0, 1000, 512 * 20, 65536u * 512 + 100),
                         PrintedParamName());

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
// --- Strangers, taken ports and lost replies ------------------------------------------------------

TEST_F(FirmwareTransfer, AThirdHostsReadRequestsGetNothingAndTheSensorsTransferCompletes) {
    const auto third = thirdHost();
    ASSERT_TRUE(third);
    const auto image = makeImage(300000);
    auto sim = startSensor({});
    GUIProgress progress;
    // The third host asks port 69 all through the update and keeps whatever comes back.
    std::atomic<bool> updating{true};
    std::vector<std::vector<std::uint8_t>> answers;
    std::thread asker([&] {
        const auto request = readRequest();
        while (updating) {
            third->sendTo(request.data(), request.size(), UdpEndpoint{ipv4FromText(bed().hostIp), 69});
            std::vector<std::uint8_t> answer(1500);
            UdpEndpoint from;
            const auto length = third->receiveFrom(answer.data(), answer.size(), from, 50ms);
            if (length >= 0) answers.push_back({answer.begin(), answer.begin() + length});
        }
    });
    const auto lines = update(image, progress);
    updating = false;
    asker.join();
    EXPECT_EQ(bootpResult, Bootpd::Result::answered);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 300000 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_TRUE(answers.empty()) << answers.size() << " answers to the third host";
    EXPECT_EQ(countOf(lines, "The opcode is RRQ"), 1u);
    EXPECT_EQ(lines.back(), "DONE");
}

TEST_F(FirmwareTransfer, AStrangersDatagramsToTheTransferPortGetNoReply) {
    const auto third = thirdHost();
    ASSERT_TRUE(third);
    const auto image = makeImage(5000);
    // The loader lets the first copies of block 1 go unacknowledged: the transfer stays open for
    // seconds after it has named its port.
    auto sim = startSensor({"--loader-fault", "drop-acks", "--loader-drop-acks", "3"});
    GUIProgress progress;
    std::vector<std::string> lines;
    std::thread updater([&] { lines = update(image, progress); });
    const std::uint16_t port = waitForTransferPort(sim, 20s);
    std::vector<std::vector<std::uint8_t>> answers;
    if (port != 0) {
        const UdpEndpoint transfer{ipv4FromText(bed().hostIp), port};
        const std::vector<std::vector<std::uint8_t>> datagrams{
            {0, 4, 0, 1}, {0, 5, 0, 0, 'x', 0}, readRequest(), {}};
        for (const auto& datagram : datagrams) third->sendTo(datagram.data(), datagram.size(), transfer);
        for (;;) {
            std::vector<std::uint8_t> answer(1500);
            UdpEndpoint from;
            const auto length = third->receiveFrom(answer.data(), answer.size(), from, 1s);
            if (length < 0) break;
            answers.push_back({answer.begin(), answer.begin() + length});
        }
    }
    updater.join();
    ASSERT_NE(port, 0);
    EXPECT_TRUE(answers.empty()) << answers.size() << " answers to the stranger";
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 5000 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_EQ(lines.back(), "DONE");
}

TEST_F(FirmwareTransfer, Port69HeldByAnotherSocketGivesOneLineAndNoHang) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bind(UdpEndpoint{0, 69}));
    auto sim = startSensor({});
    GUIProgress progress;
    const auto start = std::chrono::steady_clock::now();
    const auto lines = update(makeImage(1000), progress);
    // Well below the responder's wait of 10 s and the server's of 15 s.
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    // Nobody answers the sensor, and it is not even sent into its loader: another program serves port 69.
    EXPECT_EQ(bootpResult, Bootpd::Result::stopped);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[lines.size() - 2], portInUseLine(69));
    EXPECT_EQ(lines.back(), "DONE");
    EXPECT_TRUE(handOver.serverPortInUse);
    EXPECT_FALSE(loaderStarted(sim));
}

TEST_F(FirmwareTransfer, Port67HeldByAnotherSocketStopsTheUpdateAtOnce) {
    UdpSocket holder;
    ASSERT_TRUE(holder.bind(UdpEndpoint{0, 67}));
    auto sim = startSensor({});
    prepareUpdate(makeImage(1000));
    GUIProgress progress;
    BootHandOver handOver;
    const auto start = std::chrono::steady_clock::now();
    std::thread worker([&] { updateFirmware("sensor.bin", false, &progress, pageSettings(handOver)); });
    EXPECT_EQ(commandAndAnswer(progress, handOver), Bootpd::Result::portInUse);
    // What the page does on that result: its memo line, and the image's server told to stop.
    progress.addMessage(portInUseLine(67));
    handOver.stopRequested = true;
    worker.join();
    firmwareFiles.clear();
    EXPECT_LT(std::chrono::steady_clock::now() - start, 8s);
    const auto lines = messages(progress);
    EXPECT_EQ(countOf(lines, portInUseLine(67)), 1u);
    EXPECT_EQ(countOf(lines, "The opcode is RRQ"), 0u);
    EXPECT_EQ(lines.back(), "DONE");
    EXPECT_FALSE(loaderStarted(sim));
}

TEST_F(FirmwareTransfer, LostBootRepliesAreAnsweredAgainAndTheImageArrivesWhole) {
    const auto image = makeImage(20000);
    auto sim = startSensor({"--loader-ignore-replies", "2"});
    GUIProgress progress;
    const auto lines = update(image, progress);
    EXPECT_EQ(bootpResult, Bootpd::Result::answered);
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, 20000 bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
    EXPECT_EQ(std::count(sim.outputLines().begin(), sim.outputLines().end(), "sensorsim: boot reply ignored"),
              2);
    EXPECT_EQ(lines.back(), "DONE");
}
}  // namespace
