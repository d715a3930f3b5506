#include "firmware/UpdateFirmware.h"

#include <algorithm>
#include <cstdint>
#include <limits>
#include <thread>

#include "firmware/FirmwarePackage.h"
#include "net/SensorIdentity.h"

namespace {
// A full DATA packet; the progress position is the block number, so the maximum is counted in these.
constexpr std::uint64_t dataPacketSize = 516;
// "0x" and eight hex digits, as the identity read-out gives the UID.
constexpr std::size_t uidTextLength = 10;

// True when the manifest's UID list names the connected sensor. Without a complete UID (no identity
// read) nothing can be checked, and the image is refused.
bool supportsSensor(const FirmwareFile& file) {
    const std::string uid = sensorInfoCopy().uid;
    if (uid.size() < uidTextLength) return false;
    return file.ui.find(uid.substr(2)) != std::string::npos;
}
}  // namespace

void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress) {
    updateFirmware(std::move(fileName), skipUiCheck, progress, TftpServerSettings{});
}

void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress,
                    const TftpServerSettings& serverSettings) {
    FirmwareFile file;
    const auto found =
        std::find_if(firmwareFiles.begin(), firmwareFiles.end(),
                     [&](const FirmwareFile& candidate) { return candidate.name == fileName; });
    if (found != firmwareFiles.end()) file = *found;

    progress->setMax(static_cast<std::int32_t>(
        std::min<std::uint64_t>(file.size / dataPacketSize, std::numeric_limits<std::int32_t>::max())));
    if (file.type == "bin") {
        progress->setPosition(0);
        if (!skipUiCheck && !supportsSensor(file)) {
            progress->addMessage("fw file doesn't support connected sensor. ErrorCode 0x554944");
        } else if (file.device != "PROFINET") {
            progress->addMessage("fw file doesn't support connected sensor. ErrorCode 0x424C4944");
        } else {
            TftpServer server(progress, file.data.get(), file.size);
            server.setSettings(serverSettings);
            std::thread listener(&TftpServer::run, &server);
            listener.join();
        }
    }
    // Also when no server ran (image refused or missing): the BOOTP responder stops waiting for it.
    if (serverSettings.handOver != nullptr) serverSettings.handOver->serverEnded = true;
    progress->addMessage("DONE");
    progress->running = false;
}
