#include "firmware/UpdateFirmware.h"

#include <algorithm>
#include <thread>

#include "firmware/FirmwarePackage.h"
#include "net/SensorIdentity.h"

namespace {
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

ImageCheck checkImage(const std::string& fileName, bool skipUiCheck) {
    ImageCheck check;
    const auto found =
        std::find_if(firmwareFiles.begin(), firmwareFiles.end(),
                     [&](const FirmwareFile& candidate) { return candidate.name == fileName; });
    if (found == firmwareFiles.end()) return check;
    check.found = true;
    check.file = *found;
    // Only raw images go out; any other type is passed over without a word.
    if (check.file.type != "bin") return check;
    if (!skipUiCheck && !supportsSensor(check.file))
        check.refusal = "fw file doesn't support connected sensor. ErrorCode 0x554944";
    else if (check.file.device != "PROFINET")
        check.refusal = "fw file doesn't support connected sensor. ErrorCode 0x424C4944";
    else
        check.served = true;
    return check;
}

void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress) {
    updateFirmware(std::move(fileName), skipUiCheck, progress, TftpServerSettings{});
}

void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress,
                    const TftpServerSettings& serverSettings) {
    const ImageCheck check = checkImage(fileName, skipUiCheck);
    // The image's progress starts afresh: its blocks, none sent yet.
    progress->setMax(check.found ? TftpServer::blockCount(check.file.size) : 0);
    progress->setPosition(0);
    if (!check.refusal.empty()) progress->addMessage(check.refusal);
    if (check.served) {
        TftpServer server(progress, check.file.data.get(), check.file.size);
        server.setSettings(serverSettings);
        std::thread listener(&TftpServer::run, &server);
        listener.join();
    }
    // Also when no server ran (image refused or missing): the BOOTP responder stops waiting for it.
    if (serverSettings.handOver != nullptr) serverSettings.handOver->serverEnded = true;
    progress->addMessage("DONE");
}
