// Writes a scrambled firmware package, for trying the firmware page against the simulated sensor.
// Usage: make_package <package.kfu> <sensor UIDs> <method> <image file>...
// Each image is named after its file and is for the sensors whose UIDs the second argument lists (as a
// manifest lists them, e.g. "0x8a1b2c3d"); the one method sends the images in the order given.
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "firmware/FirmwarePackage.h"

namespace {

bool readImage(const std::string& path, FirmwareFile& file) {
    std::ifstream input(path, std::ios::binary);
    if (!input) return false;
    const std::vector<char> bytes((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    if (input.bad()) return false;
    auto data = std::make_shared<std::uint8_t[]>(bytes.size() + 1);
    std::copy(bytes.begin(), bytes.end(), data.get());
    file.data = std::move(data);
    file.size = bytes.size();
    return true;
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 5) {
        std::cerr << "usage: make_package <package.kfu> <sensor UIDs> <method> <image file>...\n";
        return 2;
    }
    const std::filesystem::path package = std::filesystem::absolute(argv[1]);
    FirmwarePackage writer;
    if (!writer.create()) return 1;
    UpdateMethod method{argv[3], {}};
    for (int i = 4; i < argc; ++i) {
        FirmwareFile file;
        file.name = std::filesystem::path(argv[i]).filename().string();
        file.type = "bin";
        file.description = "application image";
        file.location = "flash";
        file.startaddress = "0x08000000";
        file.endaddress = "0x080FFFFF";
        file.version = "1.0.0";
        file.device = "PROFINET";
        file.ui = argv[2];
        if (!readImage(argv[i], file)) {
            std::cerr << "make_package: cannot read " << argv[i] << '\n';
            return 1;
        }
        if (!writer.addFile(file)) return 1;
        method.lines.push_back(file.name);
    }
    if (!writer.addMethod(method)) return 1;
    if (!writer.saveArchive(package.filename().string(), package.parent_path().string(), true)) {
        std::cerr << "make_package: cannot write " << package.string() << '\n';
        return 1;
    }
    return 0;
}
