#pragma once

#include <string>
#include <vector>

#include "net/SensorInfo.h"

// The six values an identity read fills, in reading order, for comparing two records in one assertion.
inline std::vector<std::string> identityValues(const SensorInfo& info) {
    return {info.uid,          info.fwVersion,  info.itemNumber,
            info.serialNumber, info.deviceName, std::to_string(info.fAddress)};
}

// A record that no sensor of the tests holds: what an identity read that fails must leave in place.
inline SensorInfo earlierIdentity() {
    SensorInfo info;
    info.uid = "0x0badcafe";
    info.fwVersion = "1.0.0.0";
    info.itemNumber = "1";
    info.serialNumber = "2";
    info.deviceName = "kept";
    info.fAddress = 9;
    return info;
}
