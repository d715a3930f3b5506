#pragma once

#include <string>

#include "firmware/TftpServer.h"
#include "net/GUIProgress.h"

// The worker that sends one image of the loaded package to the connected sensor: looks the image up
// in firmwareFiles, checks its manifest against the sensor (UID, "PROFINET"), serves it with a
// TftpServer until the sensor has fetched it, and ends every run with "DONE" and a clear `running`
// flag. The body of a thread; reports only through `progress`.
void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress);
// The same with the TFTP server's settings given. The update page sets interfaceAddress,
// clientAddress and handOver (see TftpServerSettings); tests also take a loopback port, shorter waits.
// The first form serves any host on any adapter.
void updateFirmware(std::string fileName, bool skipUiCheck, GUIProgress* progress,
                    const TftpServerSettings& serverSettings);
