#pragma once

#include <cstdint>
#include <ostream>
#include <string>
#include <vector>

// One record of an Intel HEX text as the writer emits it. The derived classes fill in the record type
// and the data field; the records are plain values, used by value only.
class IntelRecord {
  public:
    // Builds the record's line, writes it with a line end and resets the record for the next one.
    void write(std::ostream& out);
    void reset();
    // Replaces the data by n zero bytes.
    void reserve(uint32_t n);
    void setAddress(uint16_t address) { address_ = address; }

    uint32_t capacity() const { return static_cast<uint32_t>(data_.size()); }
    uint8_t count() const { return count_; }
    uint16_t address() const { return address_; }
    uint8_t type() const { return type_; }

  protected:
    IntelRecord(uint8_t type, uint8_t initialCount);
    IntelRecord(const IntelRecord&) = default;
    IntelRecord& operator=(const IntelRecord&) = default;
    ~IntelRecord() = default;

    // Appends the data field's digits to line_.
    virtual void writeData() {}

    std::string line_;
    uint8_t count_;
    uint16_t address_ = 0;
    uint8_t type_;
    std::vector<uint8_t> data_;
    uint8_t initialCount_;
};
