#pragma once

#include <cstdint>
#include <string>
#include <vector>

// Layout of one sensor's error-log ring and the sensor's identity: read from the sensor's section of
// "pnio.dev", or back from a .kel header.
struct DeviceDescription {
    std::uint16_t version = 0;  // version of the .kel header last read into the record; 0 otherwise
    std::string uid;            // "0x" and hex digits
    std::string fwVersion;      // four numbers joined by "."
    std::uint32_t itemNumber = 0;
    std::uint32_t serialNumber = 0;
    std::uint16_t pagesize = 0;
    std::uint8_t pagecnt = 0;
    std::string pageheader;  // eight letters of A, F, E, X; every letter but X is one header byte
    std::uint8_t markerMode = 0;
    std::string errorstruct;          // record pattern, e.g. "EEEETTVV"
    std::uint32_t list = 0;           // bit k lists error bit k + 1
    std::vector<std::int32_t> ebits;  // error number of error bit k + 1
    std::vector<std::int32_t> ibits;  // value code of error bit k + 1: type in bits 7-4, decimals in 3-0
    std::vector<std::int32_t> logs;   // log codes of the special entries 'A', 'B', 'C'

    void reset();
    bool operator==(const DeviceDescription&) const = default;
};

// The description of the connected sensor, filled by loadDeviceDescription.
extern DeviceDescription deviceDescription;
