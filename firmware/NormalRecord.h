#pragma once

#include "firmware/IntelRecord.h"

// Data record (type 00).
class NormalRecord final : public IntelRecord {
  public:
    explicit NormalRecord(uint32_t capacity);

    // Appends b; false, changing nothing, when the record is full.
    bool addByte(uint8_t b);

  private:
    void writeData() override;
};
