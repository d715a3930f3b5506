#pragma once

#include <cstdint>
#include <string>

#include "net/MacAddress.h"

// Identity of the selected sensor as the identity read-out leaves it.
struct SensorInfo {
    MacAddress mac;  // never filled
    std::string deviceName;
    std::string uid;           // "0x" and eight lower-case hex digits
    std::string fwVersion;     // four hex numbers joined by "."
    std::string itemNumber;    // signed decimal
    std::string serialNumber;  // signed decimal
    std::int32_t fAddress = 0;
};
