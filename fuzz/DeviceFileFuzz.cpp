// "pnio.dev" as it may be found: any bytes, read both as stored (descrambled first) and as plain INI
// text, through the section choice and the description read. No crash, no read outside the text.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>

#include "errorlog/DeviceFile.h"

namespace {

// One section for the sensor UID 0x8a1b2c3d with a layout line, 32 ebit, 32 ibit and three log
// entries. Initialisation writes it as seeds to an empty corpus, once as it is and once after
// descrambleDeviceFile.
const char* const seedSection =
    "[0x8a1b2c3d]\nvirtaddr = 0x1000\npagesize = 0x100\npagecnt = 0x08\nlist = 0x1f\nerrorstruct = EEEETTVV\n"
    "pageheader = AFFEXXXX\nebit1 = 9\nebit2 = 11\nebit3 = 41\nebit4 = 15\nebit5 = 54\nebit6 = 1\nebit7 = 2\n"
    "ebit8 = 3\nebit9 = 4\nebit10 = 5\nebit11 = 6\nebit12 = 7\nebit13 = 8\nebit14 = 9\nebit15 = 10\nebit16 = "
    "11\n"
    "ebit17 = 12\nebit18 = 13\nebit19 = 14\nebit20 = 15\nebit21 = 16\nebit22 = 17\nebit23 = 18\nebit24 = 19\n"
    "ebit25 = 20\nebit26 = 21\nebit27 = 22\nebit28 = 23\nebit29 = 24\nebit30 = 25\nebit31 = 26\nebit32 = 27\n"
    "ibit1 = 33\nibit2 = 18\nibit3 = 49\nibit4 = 16\nibit5 = 0\nibit6 = 32\nibit7 = 16\nibit8 = 16\nibit9 = "
    "16\n"
    "ibit10 = 16\nibit11 = 16\nibit12 = 16\nibit13 = 16\nibit14 = 16\nibit15 = 16\nibit16 = 16\nibit17 = 16\n"
    "ibit18 = 16\nibit19 = 16\nibit20 = 16\nibit21 = 16\nibit22 = 16\nibit23 = 16\nibit24 = 16\nibit25 = 16\n"
    "ibit26 = 16\nibit27 = 16\nibit28 = 16\nibit29 = 16\nibit30 = 16\nibit31 = 16\nibit32 = 16\n"
    "log1 = 1\nlog2 = 2\nlog3 = 3\n";

// Reads the text once for a fixed sensor, then a second time for the UID taken from the first
// bracketed name, so that mutated section names still get a section match.
void readAsDeviceFile(const std::string& text) {
    SensorInfo sensor;
    sensor.uid = "0x8a1b2c3d";
    sensor.fwVersion = "2.10.a.0";
    sensor.itemNumber = "12345";
    sensor.serialNumber = "-1";
    DeviceDescription description;
    loadDeviceDescription(text, sensor, description);
    // Also aim at the first section the text names, whatever its digits.
    const auto open = text.find('[');
    // With no '[' the search for ']' starts at 0, but the check below still fails on the missing
    // '['.
    const auto close = text.find(']', open == std::string::npos ? 0 : open);
    // The name must have at least one character after its first two. For "[0x8a1b2c3d]": open 0,
    // close 11, substr(3, 8) gives "8a1b2c3d", and the UID is "0x8a1b2c3d".
    if (open != std::string::npos && close != std::string::npos && close > open + 3) {
        sensor.uid = "0x" + text.substr(open + 3, close - open - 3);
        findDeviceSection(text, sensor.uid);
        loadDeviceDescription(text, sensor, description);
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    std::cout.setstate(std::ios::failbit);  // "closest ui: " lines
    for (int i = 1; i < *argc; ++i) {
        std::error_code error;
        const std::filesystem::path corpus = (*argv)[i];
        // Seeds go only into an empty directory, so an existing corpus is left as it is. The
        // error_code overloads keep a missing or unreadable path from throwing.
        if (std::filesystem::is_directory(corpus, error) && std::filesystem::is_empty(corpus, error)) {
            std::ofstream(corpus / "seed-plain", std::ios::binary) << seedSection;
            std::ofstream(corpus / "seed-scrambled", std::ios::binary) << descrambleDeviceFile(seedSection);
        }
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string bytes(reinterpret_cast<const char*>(data), size);
    readAsDeviceFile(descrambleDeviceFile(bytes));
    readAsDeviceFile(bytes);
    // Every 16-byte slice goes through the hex reader. The last slice may be shorter, because
    // substr clamps it to what is left.
    for (std::size_t i = 0; i < bytes.size(); i += 16) parseHexInt(std::string_view(bytes).substr(i, 16));
    return 0;
}
