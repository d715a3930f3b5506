// Feeds arbitrary bytes to the firmware package loader, once as a plain archive and once scrambled
// under a ".kfu" name, then reads methods and images as the firmware page does.

#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <stdexcept>
#include <string>

#include "firmware/FirmwarePackage.h"

namespace {

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size, std::uint8_t key) {
    std::FILE* out = std::fopen(path.c_str(), "wb");
    if (out == nullptr) return;
    for (std::size_t i = 0; i < size; ++i) std::fputc(data[i] ^ key, out);
    std::fclose(out);
}

void loadAndRead(const std::string& path) {
    try {
        if (loadFirmwarePackage(path).empty()) {
            for (const FirmwareFile& file : firmwareFiles) {
                // Every byte of every image must be readable.
                volatile std::uint8_t sum = 0;
                for (std::uint64_t i = 0; i < file.size; ++i) sum = sum + file.data[i];
            }
        }
    } catch (const std::invalid_argument&) {
        // A version that is no number passes out of the loader by design.
    } catch (const std::out_of_range&) {
    }
}

// Small valid packages as seeds, so that the fuzzer starts from the format rather than from nothing.
void writeSeeds(const std::filesystem::path& corpus) {
    std::error_code ignored;
    if (!std::filesystem::is_directory(corpus, ignored) || !std::filesystem::is_empty(corpus, ignored))
        return;
    FirmwarePackage writer;
    FirmwareFile image;
    image.name = "fw/app.bin";
    image.type = "bin";
    image.device = "PROFINET";
    auto bytes = std::make_shared<std::uint8_t[]>(300);
    for (int i = 0; i < 300; ++i) bytes[i] = static_cast<std::uint8_t>(i * 7 / 5);
    image.data = bytes;
    image.size = 300;
    const UpdateMethod method{"full", {"fw/app.bin", "other"}};
    writer.create();
    writer.addFile(image);
    writer.addMethod(method);
    writer.save("seed-package", corpus.string());
    writer.create();
    writer.addMethod({"empty", {}});
    writer.save("seed-methods-only", corpus.string());
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    for (int i = 1; i < *argc; ++i) {
        if ((*argv)[i][0] != '-') writeSeeds((*argv)[i]);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFile("fuzz-input.zip", data, size, 0);
    loadAndRead("fuzz-input.zip");
    writeFile("fuzz-input.kfu", data, size, packageScrambleKey);
    loadAndRead("fuzz-input.kfu");
    FirmwarePackage reader;
    try {
        if (reader.load("fuzz-input.zip") >= 0 && reader.readMethods()) reader.readFiles();
    } catch (const std::invalid_argument&) {
    } catch (const std::out_of_range&) {
    }
    return 0;
}
