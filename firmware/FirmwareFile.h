#pragma once

#include <cstdint>
#include <memory>
#include <string>

// One image of the loaded firmware package with the values of its manifest. Copies share the image
// bytes instead of duplicating them; the bytes are reference-counted so that no copy can free them
// twice or be left pointing at freed memory once the next package replaces the list.
struct FirmwareFile {
    std::string name;
    std::string type;
    std::string description;
    std::string location;
    std::string startaddress;
    std::string endaddress;
    std::string version;
    std::string device;
    std::string ui;
    std::shared_ptr<const std::uint8_t[]> data;
    std::uint64_t size = 0;
};
