#pragma once

#include <string>

#include "net/Addresses.h"
#include "net/SensorIdentity.h"
#include "ui/ViewController.h"

// The globals a node selection leaves behind (host adapter, device address, the sensor's identity),
// set directly so that a page can be driven without the node row.
inline void selectSensor(const std::string& hostAddress, const std::string& deviceAddress,
                         const std::string& uid = "0x8a1b2c3d") {
    hostIp = stringToIp(hostAddress);
    hostIpText = hostAddress;
    selectedDeviceIp = deviceAddress;
    sensorIp = deviceAddress;
    sensorInfo = SensorInfo{};
    sensorInfo.uid = uid;
    sensorInfo.fwVersion = "2.10.a.0";
    sensorInfo.itemNumber = "12345";
    sensorInfo.serialNumber = "678901";
    sensorInfo.deviceName = "sensor-1";
}
