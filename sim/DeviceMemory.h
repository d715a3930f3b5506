#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <vector>

// The sensor's 64 KiB device memory as the command protocol reads and writes it. Every member locks, so
// the command server and in-process tests may use it from different threads.
class DeviceMemory {
  public:
    static constexpr std::size_t kSize = 0x10000;
    static constexpr std::uint32_t kItemNumberAddress = 0x005D;    // 4 bytes, low byte first
    static constexpr std::uint32_t kSerialNumberAddress = 0x0061;  // 4 bytes, low byte first
    static constexpr std::uint32_t kFAddressAddress = 0x5800;      // 2 bytes, low byte first
    static constexpr std::uint32_t kErrorLogAddress = 0x1000;
    static constexpr std::size_t kErrorLogSize = 2048;  // 0x1000..0x17FF

    DeviceMemory() = default;
    DeviceMemory(const DeviceMemory&) = delete;
    DeviceMemory& operator=(const DeviceMemory&) = delete;

    // True when the run [address, address + length) lies inside the memory.
    static bool contains(std::uint32_t address, std::size_t length);

    // The bytes of the run; empty when the run leaves the memory.
    std::vector<std::uint8_t> read(std::uint32_t address, std::size_t length) const;
    // Stores the run; false (nothing stored) when it leaves the memory.
    bool write(std::uint32_t address, std::span<const std::uint8_t> data);

    std::uint32_t readU32(std::uint32_t address) const;  // low byte first
    void writeU32(std::uint32_t address, std::uint32_t value);
    std::uint16_t readU16(std::uint32_t address) const;  // low byte first
    void writeU16(std::uint32_t address, std::uint16_t value);

    std::int32_t itemNumber() const { return static_cast<std::int32_t>(readU32(kItemNumberAddress)); }
    std::int32_t serialNumber() const { return static_cast<std::int32_t>(readU32(kSerialNumberAddress)); }
    std::uint16_t fAddress() const { return readU16(kFAddressAddress); }

    // The error-log memory takes exactly 2048 bytes; anything else is refused and changes nothing.
    bool loadErrorLog(std::span<const std::uint8_t> bytes);
    // Loads the error-log memory from a file of exactly 2048 bytes; false with a reason otherwise.
    bool loadErrorLogFile(const std::string& path, std::string* reason = nullptr);
    std::vector<std::uint8_t> errorLog() const { return read(kErrorLogAddress, kErrorLogSize); }

  private:
    mutable std::mutex mutex_;
    std::array<std::uint8_t, kSize> bytes_{};
};
