// .kel files as a user may open them: any bytes are loaded and decoded, once as they are and once with
// their header CRC made right, so that every layout a header can state reaches the page decoder. No
// crash, and no read outside the image or the description's tables.
#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <string>
#include <vector>

#include "errorlog/ErrorLog.h"

namespace {

std::string kelPath;

void writeFile(const std::string& path, const std::uint8_t* data, std::size_t size) {
    std::ofstream file(path, std::ios::binary | std::ios::trunc);
    file.write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
}

// Puts the magic and a matching CRC into a header of version 1 or 2 whose end mark lies in place.
void makeHeaderPass(std::vector<std::uint8_t>& image) {
    if (image.size() < ErrorLog::headerSize) return;
    const std::string magic = "-KORVA ErrorLog-";
    std::copy(magic.begin(), magic.end(), image.begin());
    image[16] = 0;
    if (image[17] != 1) image[17] = 2;
    std::size_t mark = image[17] == 1 ? 110 : 122;
    while (mark < ErrorLog::headerSize && image[mark] != 0xFF) ++mark;
    if (mark + 2 >= ErrorLog::headerSize) return;
    std::uint16_t crc = 0;
    for (std::size_t i = 0; i <= mark; ++i) crc = crc16XmodemUpdate(crc, image[i]);
    image[mark + 1] = static_cast<std::uint8_t>(crc >> 8);
    image[mark + 2] = static_cast<std::uint8_t>(crc);
}

// Valid logs of every record pattern, so that mutations start from files the decoder walks through.
void writeSeeds(const std::filesystem::path& corpus) {
    const char* patterns[] = {"EEEETTVV", "EEEEVVVV", "ETTVVXXX", "EVVVVXXX", "ETTVVDXX"};
    int n = 0;
    for (const char* pattern : patterns) {
        DeviceDescription d;
        d.uid = "0x8a1b2c3d";
        d.fwVersion = "1.2.0.15";
        d.pagesize = 64;
        d.pagecnt = 4;
        d.pageheader = "AFFEXXXX";
        d.errorstruct = pattern;
        d.list = 0x0F;
        for (int k = 0; k < 32; ++k) {
            d.ebits.push_back(k % 3 == 0 ? 9 : k + 1);
            d.ibits.push_back(0x10 * (k % 4) + k % 3);
        }
        d.logs = {1, 2, 3};
        std::vector<std::uint8_t> raw(256, 0xFF);
        for (std::size_t p = 0; p < 4; ++p) {
            raw[p * 64] = 'B';
            raw[p * 64 + 1] = p == 1 ? 0xFF : p == 2 ? 'S' : 0;
            for (std::size_t i = 4; i < 40; ++i)
                raw[p * 64 + i] = static_cast<std::uint8_t>(i % 5 == 4 ? 0x41 + p : i);
        }
        ErrorLog log(1, true);
        log.setData(d, raw);
        const auto image = log.imageCopy();
        writeFile((corpus / ("seed" + std::to_string(n++))).string(), image.data(), image.size());
    }
}

}  // namespace

extern "C" int LLVMFuzzerInitialize(int* argc, char*** argv) {
    // The decoder writes a line per ordinary record; the fuzzer has no use for them.
    std::cout.setstate(std::ios::failbit);
    kelPath = "fuzz-input.kel";
    for (int i = 1; i < *argc; ++i) {
        std::error_code error;
        const std::filesystem::path corpus = (*argv)[i];
        if (std::filesystem::is_directory(corpus, error) && std::filesystem::is_empty(corpus, error))
            writeSeeds(corpus);
    }
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    writeFile(kelPath, data, size);
    ErrorLog loaded(1, true);
    loaded.loadKel(kelPath);

    std::vector<std::uint8_t> image(data, data + size);
    makeHeaderPass(image);
    ErrorLog decoded(0, false);
    decoded.decode(image);
    return 0;
}
