/*
 * Fixed Intel HEX end-of-file record: type 01 with no data bytes.
 */
#pragma once

#include "firmware/IntelRecord.h"

// End-of-file record (type 01).
class EndOfFileRecord final : public IntelRecord {
  public:
    EndOfFileRecord() : IntelRecord(0x01, 0) {}
};
