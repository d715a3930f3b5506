#pragma once

#include "firmware/IntelRecord.h"

// Extended segment address record (type 02): the segment value, times 16, is the base of the data
// records that follow.
class ExtAddressRecord : public IntelRecord {
  public:
    ExtAddressRecord();

    void setSegment(uint16_t segment) { segment_ = segment; }
    uint16_t segment() const { return segment_; }

  protected:
    explicit ExtAddressRecord(uint8_t type);

  private:
    void writeData() override;

    uint16_t segment_ = 0;
};
