/*
 * Data record of type 00. addByte fills data_ up to the capacity given at construction and at most
 * 255 bytes, and writeData turns each counted byte into two uppercase hex digits.
 */
#include "firmware/NormalRecord.h"

NormalRecord::NormalRecord(uint32_t capacity) : IntelRecord(0x00, 0) { reserve(capacity); }

bool NormalRecord::addByte(uint8_t b) {
    // The count field has room for 255 bytes, whatever the capacity.
    if (count_ >= capacity() || count_ == 0xFF) {
        return false;
    }
    data_[count_++] = b;
    return true;
}

void NormalRecord::writeData() {
    static constexpr char kDigits[] = "0123456789ABCDEF";
    // 510 characters hold the 255 bytes that addByte allows at most.
    char digits[2 * 255];
    for (uint8_t i = 0; i < count_; ++i) {
        digits[2 * i] = kDigits[data_[i] >> 4];
        digits[2 * i + 1] = kDigits[data_[i] & 0xF];
    }
    line_.append(digits, 2u * count_);
}
