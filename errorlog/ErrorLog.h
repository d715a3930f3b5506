#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "errorlog/DeviceDescription.h"
#include "errorlog/ErrorLogRow.h"
#include "net/ByteReader.h"
#include "net/Crc16Xmodem.h"

// Lower-case hex digits without leading zeros, at least two ("00", "05", "ab", "123").
std::string toHexByte(std::uint32_t value);

// `count` bytes from `offset`, most significant first; a run that does not lie wholly inside the
// bytes reads as 0.
template <typename T>
T fromBigEndian(const std::vector<std::uint8_t>& bytes, std::uint32_t offset, std::uint32_t count) {
    return static_cast<T>(ByteReader(bytes).window(offset, count).bigEndian(count));
}

// One error log as a .kel image: a 256-byte header that states the ring's layout and the sensor's
// identity, followed by the raw log bytes. Writes version 2, reads versions 1 and 2.
class ErrorLog {
  public:
    static constexpr std::size_t headerSize = 256;
    static constexpr std::uint16_t writtenVersion = 2;

    // `kind` 0, 1 or 2 selects the error texts; any other kind leaves the log without texts, so that
    // only special entries decode. `onlyListed` drops ordinary entries of error bits not in `list`.
    ErrorLog(std::int32_t kind, bool onlyListed);

    // Builds the version-2 image from the description and the raw log bytes.
    void setData(DeviceDescription newDescription, std::vector<std::uint8_t> rawBytes);

    // 0 when the image starts with a valid header of version 1 or 2, -2 otherwise.
    std::int32_t checkHeader();
    // Reads the header of the image into `description`.
    void parseHeader();
    void readPageHeaderPattern(std::uint32_t offset);
    void readRecordPattern(std::uint32_t offset);
    void readErrorBits(std::uint32_t offset);
    void readValueCodes(std::uint32_t offset);
    void readLogCodes(std::uint32_t offset);
    void readFirmwareVersion(std::uint32_t offset);

    // Hexadecimal when the text holds an "x", else signed decimal; 0 for a text that is no number.
    std::uint32_t parseNumber(const std::string& text) const;

    void addHeaderByte(std::uint8_t byte);
    void crcUpdate(std::uint8_t byte);
    void padHeader();

    // Outcome 0 loaded, -1 the file gave no bytes, -2 its header is not valid (or the file is far
    // larger than any error log); rows only with outcome 0.
    std::pair<std::vector<ErrorLogRow>, std::int32_t> loadKel(const std::string& path);
    // Writes the image, appending ".kel" when the path lacks it; false when the file cannot be
    // created or written in full.
    bool saveKel(const std::string& path) const;

    DeviceDescription descriptionCopy() const { return description; }
    std::vector<std::uint8_t> imageCopy() const { return image; }
    void setOnlyListed(bool value) { onlyListed = value; }

    // checkHeader, and parseHeader when it passed.
    std::int32_t readHeader();
    // The rows of the current image.
    std::vector<ErrorLogRow> rows();
    // Takes the image and returns its rows; empty for an unknown record pattern.
    std::vector<ErrorLogRow> decode(std::vector<std::uint8_t> newImage);

    // The page-ring decoder, one form per record size (8, 5 or 6 bytes); oldest entry first.
    template <std::size_t RecordSize>
    std::vector<ErrorLogRow> decodePages() const;

    // Upper bound of a .kel file that loadKel reads: the header and the largest ring a description
    // can state (255 pages of 65535 bytes), with room to spare.
    static constexpr std::size_t maxKelFileSize = std::size_t{17} << 20;

  private:
    DeviceDescription description;
    std::vector<std::uint8_t> image;
    std::vector<std::uint8_t> raw;
    std::vector<std::uint8_t> header;
    bool onlyListed = false;
    std::vector<std::wstring> texts;
    std::uint32_t crc = 0;
    std::uint32_t storedCrc = 0;
    std::vector<std::uint8_t> headerText;
};

extern template std::vector<ErrorLogRow> ErrorLog::decodePages<8>() const;
extern template std::vector<ErrorLogRow> ErrorLog::decodePages<5>() const;
extern template std::vector<ErrorLogRow> ErrorLog::decodePages<6>() const;
