#pragma once

#include <chrono>

#include "firmware/Bootpd.h"
#include "firmware/TftpServer.h"

// How the firmware page runs an update: the TFTP server's settings and the bounds of its waits. The
// defaults are the program's; tests shorten the waits.
struct FirmwareUpdateSettings {
    TftpServerSettings tftpServer;
    // How long the sensor may take to ask for its address after command 17.
    std::chrono::milliseconds bootpWait = Bootpd::requestTimeout;
    // How long the sensor may take, after one image, to leave its loader and answer the probe again.
    std::chrono::milliseconds sensorReturnWait = std::chrono::seconds(60);
};
