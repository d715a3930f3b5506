#pragma once

#include "firmware/ExtAddressRecord.h"

// Extended linear address record (type 04): its value gives the upper 16 bits of the addresses of the
// data records that follow. The writer needs it for addresses from 1 MiB on, where a segment value
// can no longer reach.
class ExtLinearAddressRecord final : public ExtAddressRecord {
  public:
    ExtLinearAddressRecord() : ExtAddressRecord(0x04) {}
};
