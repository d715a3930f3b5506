// Build step: turns the readable INI source of "pnio.dev" into the scrambled file the tool reads.
// Usage: scramble_device_file <ini source> <pnio.dev>
#include <fstream>
#include <iostream>
#include <iterator>
#include <string>

#include "errorlog/DeviceFile.h"

int main(int argc, char** argv) {
    if (argc != 3) {
        std::cerr << "usage: scramble_device_file <ini source> <pnio.dev>\n";
        return 2;
    }
    std::ifstream input(argv[1], std::ios::binary);
    if (!input) {
        std::cerr << "scramble_device_file: cannot read " << argv[1] << '\n';
        return 1;
    }
    const std::string text((std::istreambuf_iterator<char>(input)), std::istreambuf_iterator<char>());
    const std::string scrambled = descrambleDeviceFile(text);
    std::ofstream output(argv[2], std::ios::binary | std::ios::trunc);
    output.write(scrambled.data(), static_cast<std::streamsize>(scrambled.size()));
    output.close();
    if (!output) {
        std::cerr << "scramble_device_file: cannot write " << argv[2] << '\n';
        return 1;
    }
    return 0;
}
