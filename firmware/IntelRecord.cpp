/*
 * Builds one Intel HEX text line: a colon, then count, address and type as hex digits, then the
 * data digits that the derived class's writeData appends, then the two's-complement checksum.
 * write resets the count afterwards so the record can collect its next data.
 */
#include "firmware/IntelRecord.h"

#include <algorithm>

#include "firmware/ToHex.h"

IntelRecord::IntelRecord(uint8_t type, uint8_t initialCount)
    : count_(initialCount), type_(type), initialCount_(initialCount) {}

void IntelRecord::write(std::ostream& out) {
    line_.clear();
    line_.push_back(':');
    appendHex(line_, count_, 2);
    appendHex(line_, address_, 4);
    appendHex(line_, type_, 2);
    writeData();
    uint8_t sum = static_cast<uint8_t>(count_ + (address_ >> 8) + (address_ & 0xFF) + type_);
    const std::size_t used = std::min<std::size_t>(count_, data_.size());
    for (std::size_t i = 0; i < used; ++i) {
        sum = static_cast<uint8_t>(sum + data_[i]);
    }
    // Example: count 1, address 0x0010, type 0 and data 0x55 sum to 0x66, so the checksum byte is
    // 0x9A.
    appendHex(line_, static_cast<uint8_t>(-sum), 2);
    line_.push_back('\n');
    out.write(line_.data(), static_cast<std::streamsize>(line_.size()));
    reset();
}

void IntelRecord::reset() {
    count_ = initialCount_;
    line_.clear();
}

void IntelRecord::reserve(uint32_t n) { data_.assign(n, 0); }
