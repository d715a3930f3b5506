#pragma once

#include <cstdint>
#include <fstream>
#include <string>

#include "firmware/MemoryImage.h"

// Moves bytes between an Intel HEX text and a MemoryImage.
//
// The reader checks the byte sum of every line and puts the data records' bytes into the image,
// honouring extended segment (02) and extended linear (04) address records; it stops after the
// end-of-file record. A line whose byte sum is not 0 raises std::runtime_error with the text
// "IntelHex: readBuffer() failed, possibly due to an incorrect line checksum"; a line of fewer than 7
// characters raises std::out_of_range and a field that does not begin with a hexadecimal digit
// std::invalid_argument. Bytes of the lines before a failure are already in the image.
//
// The writer dumps the image from its lowest address on as data records of 16 bytes, placed at
// startAddress, with an address record at every 64 KiB window and an end-of-file record.
class IntelHex {
  public:
    // A file reader or writer; reads nothing yet.
    IntelHex(std::string fileName, MemoryImage* image, uint32_t startAddress);
    // Parses text at once with readBuffer; its exceptions pass out of the constructor.
    IntelHex(const char* text, uint32_t length, MemoryImage* image, uint32_t startAddress);

    // Reads the whole file and parses it; returns the number of bytes read, 0 when the file cannot be
    // opened or is too large.
    uint32_t readFile();
    // Returns the length of the end-of-file record's line (line end included), 0 when the text ends
    // without one.
    int32_t readBuffer(const char* text, uint32_t length);
    // Takes the next line (line end included) into line. Returns the characters taken, 0 at the end of
    // the text, -1 when the line's byte sum is not 0.
    int32_t getLine(const char* text, uint32_t length, std::string& line);
    // Writes the image (limit -1, or any negative value) or its first limit bytes as a new file.
    // Returns the number of data bytes written; 0 without an image or when the file cannot be written.
    uint32_t writeFile(int32_t limit);

    void setImage(MemoryImage* image) { image_ = image; }
    void setStartAddress(uint32_t address) { startAddress_ = address; }

  private:
    void writeRecords(uint64_t total);

    std::string fileName_;
    const char* buffer_ = nullptr;
    uint32_t length_ = 0;
    MemoryImage* image_;
    uint32_t startAddress_;
    std::ofstream out_;
    uint32_t readPosition_ = 0;
};
