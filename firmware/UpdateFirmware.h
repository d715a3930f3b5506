#pragma once

#include <string>

#include "firmware/FirmwareFile.h"
#include "firmware/TftpServer.h"
#include "net/GUIProgress.h"

// What the update does with one image of the loaded package, decided from its manifest and the
// connected sensor's identity alone, so that the page can ask before it sends the sensor anything.
struct ImageCheck {
    bool found = false;   // the package has an image of that name (the first one is taken)
    FirmwareFile file;    // that image; an empty record when none was found
    std::string refusal;  // the memo line of an image the sensor cannot take (UID or device); "" if none
    bool served = false;  // the image goes to the sensor: a raw image ("bin") that passed both checks
};
ImageCheck checkImage(const std::string& fileName, bool skipUiCheck);

// The worker that sends one image of the loaded package to the connected sensor: checks it
// (checkImage), sets the progress maximum to the image's block count and the position to 0, logs a
// refusal or serves the image with a TftpServer until the sensor has fetched it, and ends every run
// with "DONE". The body of a thread; reports only through `progress`, whose `running` flag it leaves
// to whoever started it.
void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress);
// The same with the TFTP server's settings given. The update page sets interfaceAddress,
// clientAddress and handOver (see TftpServerSettings); tests also take a loopback port, shorter waits.
// The first form serves any host on any adapter.
void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress,
                    const TftpServerSettings& serverSettings);
