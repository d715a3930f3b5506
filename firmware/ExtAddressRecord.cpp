/*
 * Writes an address record's 16-bit value as two data bytes, high byte first, and appends it, four
 * characters wide, to the record's text.
 */
#include "firmware/ExtAddressRecord.h"

#include "firmware/ToHex.h"

ExtAddressRecord::ExtAddressRecord() : ExtAddressRecord(0x02) {}

ExtAddressRecord::ExtAddressRecord(uint8_t type) : IntelRecord(type, 2) { reserve(2); }

void ExtAddressRecord::writeData() {
    data_[0] = static_cast<uint8_t>(segment_ >> 8);
    data_[1] = static_cast<uint8_t>(segment_ & 0xFF);
    appendHex(line_, segment_, 4);
}
