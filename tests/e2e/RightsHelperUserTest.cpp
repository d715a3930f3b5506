// The node search, the neighbour clean-up before it and one firmware update across the test bed, run
// by a process that started as root for a user (as through sudo), became that user without any
// capability, and reaches every right through its rights helper.
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <future>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "firmware/BootHandOver.h"
#include "firmware/Bootpd.h"
#include "firmware/FirmwarePackage.h"
#include "firmware/TftpServer.h"
#include "firmware/UpdateFirmware.h"
#include "net/Addresses.h"
#include "net/ArpCache.h"
#include "net/GUIProgress.h"
#include "net/NodeList.h"
#include "net/NodeSearch.h"
#include "net/SensorIdentity.h"
#include "net/platform/ProcessRights.h"
#include "net/platform/RightsHelper.h"
#include "net/platform/UdpSocket.h"
#include "tests/e2e/ImageTransfer.h"
#include "tests/e2e/NetnsTestBed.h"

namespace {

using namespace std::chrono_literals;

const std::string helperProgram = STELVANE_BINARY_DIR "/ui/stelvane-rights";
const std::string sensorMac = "02:5e:10:ab:cd:ef";
constexpr const char* technician = "65534";

template <class Condition>
bool waitFor(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(10ms);
    }
    return true;
}

// What the window does, step by step, as the technician; the number of the first step that failed.
int searchCleanUpAndUpdate(const netns::NetnsBed& bed, const std::vector<std::uint8_t>& image) {
    setenv("SUDO_UID", technician, 1);
    setenv("SUDO_GID", technician, 1);
    if (settleProcessRights(helperProgram).kind != RightsOutcome::Kind::droppedToUser) return 10;
    if (!holdsNoCapability() || getuid() != 65534 || !rightsHelperServing()) return 11;
    // The test's working folder is root's; the update's temporary file goes to /tmp anyway.
    if (chdir("/tmp") != 0) return 12;

    // The search as the Search button runs it: neighbour clean-up, sniffer, search datagram.
    if (!deleteArpEntry(bed.hostIp)) return 20;
    GUIProgress search;
    search.running = true;
    NodeList nodes;
    std::promise<bool> receiving;
    std::thread sniffer(sniffNodesTellingReady, std::string("1"), &search, &nodes, &receiving);
    const bool sniffing = receiving.get_future().get();
    if (sniffing) sendSearchBroadcast(stringToIp(bed.hostIp));
    const bool found = sniffing && waitFor([&] { return nodes.size() > 0; }, 10s);
    search.running = false;
    sendUdpTestMessage(bed.hostIp);
    sniffer.join();
    if (!sniffing) return 21;
    if (!found || nodes.snapshot().front().text != "02:5E:10:AB:CD:EF") return 22;

    // One image as the update page sends it: server on port 69, command 17, the BOOTP answer on 67.
    sensorIp = bed.sensorIp;
    GUIProgress identity;
    identity.running = true;
    if (!getSensorInfo(bed.sensorIp, &identity)) return 30;
    FirmwareFile file;
    file.name = "sensor.bin";
    file.type = "bin";
    file.device = "PROFINET";
    file.ui = "0x8a1b2c3d";
    std::shared_ptr<std::uint8_t[]> data(new std::uint8_t[image.size() + 1]);
    std::copy(image.begin(), image.end(), data.get());
    file.data = data;
    file.size = image.size();
    firmwareFiles = {file};
    BootHandOver handOver;
    TftpServerSettings settings;
    settings.requestTimeout = 15s;
    settings.interfaceAddress = ipv4FromText(bed.hostIp);
    settings.clientAddress = ipv4FromText(bed.sensorIp);
    settings.handOver = &handOver;
    GUIProgress progress;
    progress.running = true;
    std::thread worker([&] { updateFirmware("sensor.bin", false, &progress, settings); });
    sendCommand17(&progress);
    Bootpd bootpd;
    bootpd.m_broadcastIp = "255.255.255.255";
    bootpd.m_interfaceIp = bed.hostIp;
    bootpd.m_targetIp = bed.sensorIp;
    bootpd.m_targetMac = "02:5E:10:AB:CD:EF";
    bootpd.m_handOver = &handOver;
    const Bootpd::Result answered = bootpd.run(10s);
    worker.join();
    if (answered != Bootpd::Result::answered) return 31;
    bool successful = false;
    for (std::int32_t i = 0; i < progress.messageCount(); ++i)
        successful = successful || progress.message(i) == "firmware update successful";
    return successful ? 0 : 32;
}

class ThroughTheRightsHelper : public NetnsTestBed {};

TEST_F(ThroughTheRightsHelper, NodeSearchNeighbourCleanUpAndFirmwareUpdateWorkAsTheUser) {
    const std::string imagePath = "received-as-user";
    std::remove(imagePath.c_str());
    auto sim = bed().startSensorSim({"--mac", sensorMac, "--image-path", imagePath});
    const auto image = makeImage(20 * 512 + 77);
    const pid_t window = fork();
    if (window == 0) _exit(searchCleanUpAndUpdate(bed(), image));
    int status = 0;
    ASSERT_EQ(waitpid(window, &status, 0), window);
    ASSERT_TRUE(WIFEXITED(status));
    ASSERT_EQ(WEXITSTATUS(status), 0) << "the step numbered so failed";
    ASSERT_TRUE(sim.waitForLine("sensorsim: image stored, " + std::to_string(image.size()) + " bytes", 10s));
    EXPECT_EQ(readFile(imagePath), image);
}

}  // namespace
