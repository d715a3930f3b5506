/*
 * Implements the locked 64 KiB byte array. read() and write() first check the run with contains(),
 * outside the lock, and then copy under the mutex. The 16- and 32-bit helpers build on them low
 * byte first. The error-log loaders check the size before writing at kErrorLogAddress.
 */
#include "sim/DeviceMemory.h"

#include <algorithm>
#include <fstream>

bool DeviceMemory::contains(std::uint32_t address, std::size_t length) {
    // address <= kSize is tested first so that kSize - address cannot wrap. Example: at 0xFFFE,
    // length 2 fits and length 3 does not; at kSize, only length 0 fits.
    return address <= kSize && length <= kSize - address;
}

std::vector<std::uint8_t> DeviceMemory::read(std::uint32_t address, std::size_t length) const {
    if (!contains(address, length)) {
        return {};
    }
    std::lock_guard lock(mutex_);
    return {bytes_.begin() + address, bytes_.begin() + address + length};
}

bool DeviceMemory::write(std::uint32_t address, std::span<const std::uint8_t> data) {
    if (!contains(address, data.size())) {
        return false;
    }
    std::lock_guard lock(mutex_);
    std::copy(data.begin(), data.end(), bytes_.begin() + address);
    return true;
}

std::uint32_t DeviceMemory::readU32(std::uint32_t address) const {
    // A run leaving memory yields 0, the same as four stored zero bytes; this happens from address
    // 0xFFFD up.
    std::vector<std::uint8_t> b = read(address, 4);
    if (b.size() != 4) {
        return 0;
    }
    // Example: bytes 78 56 34 12 give 0x12345678.
    return static_cast<std::uint32_t>(b[0]) | static_cast<std::uint32_t>(b[1]) << 8 |
           static_cast<std::uint32_t>(b[2]) << 16 | static_cast<std::uint32_t>(b[3]) << 24;
}

void DeviceMemory::writeU32(std::uint32_t address, std::uint32_t value) {
    const std::uint8_t b[4] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8),
                               static_cast<std::uint8_t>(value >> 16),
                               static_cast<std::uint8_t>(value >> 24)};
    // The result of write() is dropped, so an out-of-range writeU32 or writeU16 stores nothing and
    // reports nothing.
    write(address, b);
}

std::uint16_t DeviceMemory::readU16(std::uint32_t address) const {
    std::vector<std::uint8_t> b = read(address, 2);
    if (b.size() != 2) {
        return 0;
    }
    return static_cast<std::uint16_t>(b[0] | b[1] << 8);
}

void DeviceMemory::writeU16(std::uint32_t address, std::uint16_t value) {
    const std::uint8_t b[2] = {static_cast<std::uint8_t>(value), static_cast<std::uint8_t>(value >> 8)};
    write(address, b);
}

bool DeviceMemory::loadErrorLog(std::span<const std::uint8_t> bytes) {
    // The size is checked first, so a wrong-sized log leaves memory unchanged. kErrorLogAddress
    // plus 2048 lies inside the memory, so write() then succeeds.
    if (bytes.size() != kErrorLogSize) {
        return false;
    }
    return write(kErrorLogAddress, bytes);
}

bool DeviceMemory::loadErrorLogFile(const std::string& path, std::string* reason) {
    std::ifstream file(path, std::ios::binary);
    if (!file) {
        if (reason != nullptr) {
            *reason = "cannot open '" + path + "'";
        }
        return false;
    }
    // Read one byte more than needed so that a longer file is told apart from an exact one.
    std::vector<std::uint8_t> bytes(kErrorLogSize + 1);
    file.read(reinterpret_cast<char*>(bytes.data()), static_cast<std::streamsize>(bytes.size()));
    // gcount is the number of bytes actually read: 2047 for a short file, 2049 for any longer one,
    // and both are refused.
    bytes.resize(static_cast<std::size_t>(file.gcount()));
    if (bytes.size() != kErrorLogSize) {
        if (reason != nullptr) {
            *reason = "'" + path + "' is not exactly " + std::to_string(kErrorLogSize) + " bytes long";
        }
        return false;
    }
    return loadErrorLog(bytes);
}
