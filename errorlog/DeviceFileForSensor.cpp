// "pnio.dev" read for the sensor selected by the identity read-out.
#include "errorlog/DeviceFile.h"
#include "net/SensorIdentity.h"

std::string findDeviceSection() { return findDeviceSection(readDeviceFileText(), sensorInfo.uid); }

bool loadDeviceDescription() {
    return loadDeviceDescription(readDeviceFileText(), sensorInfo, deviceDescription);
}
