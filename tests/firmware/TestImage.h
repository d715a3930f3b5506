#pragma once

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FirmwareFile.h"

// An image as the tests put it into packages: `bytes` with a fixed manifest, for the sensors whose UID is
// `uid` only.
inline FirmwareFile testImage(const std::string& name, const std::vector<std::uint8_t>& bytes,
                              const std::string& uid) {
    FirmwareFile file;
    file.name = name;
    file.type = "bin";
    file.description = "test image";
    file.location = "flash";
    file.startaddress = "0x08000000";
    file.endaddress = "0x080FFFFF";
    file.version = "1.0.0";
    file.device = "PROFINET";
    file.ui = uid;
    auto data = std::make_shared<std::uint8_t[]>(bytes.size() + 1);  // never a zero-sized array
    std::copy(bytes.begin(), bytes.end(), data.get());
    file.data = std::move(data);
    file.size = bytes.size();
    return file;
}
