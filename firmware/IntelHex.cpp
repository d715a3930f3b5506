#include "firmware/IntelHex.h"

#include <algorithm>
#include <array>
#include <climits>
#include <cstring>
#include <memory>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>

#include "firmware/EndOfFileRecord.h"
#include "firmware/ExtAddressRecord.h"
#include "firmware/ExtLinearAddressRecord.h"
#include "firmware/NormalRecord.h"
#include "net/Diagnostics.h"

namespace {

constexpr const char* kReadBufferFailed =
    "IntelHex: readBuffer() failed, possibly due to an incorrect line checksum";

// Digit values by character, -1 for every character that is no hexadecimal digit.
constexpr std::array<int8_t, 256> kDigitValues = [] {
    std::array<int8_t, 256> values{};
    values.fill(-1);
    for (int i = 0; i < 10; ++i) values['0' + i] = static_cast<int8_t>(i);
    for (int i = 0; i < 6; ++i) {
        values['A' + i] = static_cast<int8_t>(10 + i);
        values['a' + i] = static_cast<int8_t>(10 + i);
    }
    return values;
}();

int hexDigit(char c) { return kDigitValues[static_cast<unsigned char>(c)]; }

[[noreturn]] void notHex() { throw std::invalid_argument("IntelHex: not a hexadecimal digit"); }

// The value of the field of up to width characters at pos of line. Like a standard text-to-number
// conversion of that substring, the digits end at the first character that is none; the field must
// begin with one.
uint32_t field(const std::string& line, std::size_t pos, std::size_t width) {
    if (pos > line.size()) {
        throw std::out_of_range("IntelHex: line too short");
    }
    const std::size_t end = std::min(line.size(), pos + width);
    uint32_t value = 0;
    std::size_t i = pos;
    for (int d; i < end && (d = hexDigit(line[i])) >= 0; ++i) {
        value = value * 16 + static_cast<uint32_t>(d);
    }
    if (i == pos) {
        notHex();
    }
    return value;
}

}  // namespace

IntelHex::IntelHex(std::string fileName, MemoryImage* image, uint32_t startAddress)
    : fileName_(std::move(fileName)), image_(image), startAddress_(startAddress) {}

IntelHex::IntelHex(const char* text, uint32_t length, MemoryImage* image, uint32_t startAddress)
    : image_(image), startAddress_(startAddress) {
    readBuffer(text, length);
}

int32_t IntelHex::getLine(const char* text, uint32_t length, std::string& line) {
    line.clear();
    if (text == nullptr || readPosition_ >= length) {
        return 0;
    }
    const char* begin = text + readPosition_;
    const std::size_t left = length - readPosition_;
    const void* lineFeed = std::memchr(begin, '\n', left);
    const std::size_t taken = lineFeed != nullptr ? static_cast<const char*>(lineFeed) - begin + 1 : left;
    line.assign(begin, taken);
    readPosition_ += static_cast<uint32_t>(taken);

    uint8_t sum = 0;
    int high = -1;  // first digit of the pair being read, -1 between pairs
    for (const char c : line) {
        if (c == ':') {
            sum = 0;
            high = -1;
        } else if (c == '\r' || c == '\n') {
            continue;
        } else if (high < 0) {
            high = hexDigit(c);
            if (high < 0) {
                notHex();
            }
        } else {
            // As in a text-to-number conversion of the pair, a second character that is no digit
            // ends the number after the first.
            const int low = hexDigit(c);
            sum = static_cast<uint8_t>(sum + (low < 0 ? high : high * 16 + low));
            high = -1;
        }
    }
    if (sum != 0) {
        return -1;
    }
    return static_cast<int32_t>(std::min<std::size_t>(taken, INT32_MAX));
}

int32_t IntelHex::readBuffer(const char* text, uint32_t length) {
    if (image_ == nullptr) {
        throw std::runtime_error(kReadBufferFailed);
    }
    buffer_ = text;
    length_ = length;
    image_->rewindWrite();
    readPosition_ = 0;
    uint32_t base = 0;

    std::string line;
    line.reserve(80);
    uint8_t bytes[255];
    int32_t r = 0;
    while ((r = getLine(text, length, line)) != 0) {
        if (r < 0) {
            throw std::runtime_error(kReadBufferFailed);
        }
        if (line.size() < 7) {
            throw std::out_of_range("IntelHex: line too short");
        }
        const uint32_t count = field(line, 1, 2);
        const uint32_t address = field(line, 3, 4);
        const uint32_t type = field(line, 7, 2);
        if (type == 0x00) {
            // Addresses are a 32-bit sum, not wrapped within the segment; the record goes to the image
            // in one piece (two where the sum wraps at 4 GiB). A bad digit keeps the bytes before it.
            const uint32_t first = base + address;
            uint32_t decoded = 0;
            auto store = [&] {
                const uint64_t toTop = 0x100000000ULL - first;
                const uint32_t lower = static_cast<uint32_t>(std::min<uint64_t>(decoded, toTop));
                if (lower != 0) {
                    image_->write(bytes, lower, first);
                }
                if (decoded > lower) {
                    image_->write(bytes + lower, decoded - lower, 0);
                }
            };
            try {
                for (; decoded < count; ++decoded) {
                    bytes[decoded] = static_cast<uint8_t>(field(line, 9 + 2 * decoded, 2));
                }
            } catch (...) {
                store();
                throw;
            }
            store();
        } else if (type == 0x02) {
            base = field(line, 9, 4) * 16;
        } else if (type == 0x04) {
            base = field(line, 9, 4) << 16;
        } else if (type == 0x01) {
            break;
        }
    }
    return r;
}

uint32_t IntelHex::readFile() {
    std::ifstream in(fileName_, std::ios::binary);
    if (!in) {
        writeDiagnostic(DiagnosticStream::standardError, "IntelHex: cannot open " + fileName_);
        return 0;
    }
    in.seekg(0, std::ios::end);
    const std::streamoff size = in.tellg();
    if (size < 0 || size > static_cast<std::streamoff>(UINT32_MAX)) {
        return 0;
    }
    // Every byte of the buffer is read into, so it needs no zero fill first.
    const std::unique_ptr<char[]> text(new (std::nothrow) char[static_cast<std::size_t>(size) + 1]);
    if (!text) {
        return 0;
    }
    in.seekg(0, std::ios::beg);
    in.read(text.get(), size);
    const auto got = static_cast<uint32_t>(in.gcount());
    in.close();
    readBuffer(text.get(), got);
    return got;
}

uint32_t IntelHex::writeFile(int32_t limit) {
    // Without an image nothing is written, and an existing file stays as it is.
    if (image_ == nullptr) {
        return 0;
    }
    // A new file every time: writing over an old one must not leave its tail behind the end record.
    out_.open(fileName_, std::ios::out | std::ios::trunc);
    if (!out_) {
        writeDiagnostic(DiagnosticStream::standardError,
                        "IntelHex: cannot open " + fileName_ + " for writing");
        out_.clear();
        return 0;
    }
    image_->rewindRead();
    const uint64_t total = limit < 0 ? image_->size() : static_cast<uint64_t>(limit);
    writeRecords(total);
    out_.close();
    const bool written = !out_.fail();
    out_.clear();
    if (!written) {
        writeDiagnostic(DiagnosticStream::standardError, "IntelHex: writing " + fileName_ + " failed");
        return 0;
    }
    return static_cast<uint32_t>(total);
}

void IntelHex::writeRecords(uint64_t total) {
    constexpr uint32_t kWindow = 0x10000;
    NormalRecord data(16);
    ExtAddressRecord segmentRecord;
    ExtLinearAddressRecord linearRecord;
    EndOfFileRecord endRecord;

    // Each 64 KiB window of addresses begins with an address record: a segment value while it fits in
    // 16 bits (below 1 MiB), the upper address bits from there on.
    uint32_t window = 1;
    auto openWindow = [&] {
        const uint32_t segment = window * 0x1000;
        if (segment <= 0xFFFF) {
            segmentRecord.setSegment(static_cast<uint16_t>(segment));
            segmentRecord.write(out_);
        } else {
            linearRecord.setSegment(static_cast<uint16_t>(window));
            linearRecord.write(out_);
        }
        ++window;
    };
    uint32_t offset = startAddress_;
    if (startAddress_ > 0xFFFF) {
        window = startAddress_ >> 16;
        offset = startAddress_ & 0xFFFF;
        openWindow();
    }
    data.setAddress(static_cast<uint16_t>(offset));
    for (uint64_t i = 0; i < total; ++i) {
        uint8_t b = 0;
        image_->getByte(b);
        // A record never reaches past its window, so that a start address that is no multiple of 16
        // still puts every byte at its own address.
        const uint32_t room = std::min(data.capacity(), kWindow - offset);
        if (data.count() == room) {
            const uint32_t next = offset + data.count();
            data.write(out_);
            if (next < kWindow) {
                offset = next;
            } else {
                offset = 0;
                openWindow();
            }
            data.setAddress(static_cast<uint16_t>(offset));
        }
        data.addByte(b);
    }
    data.write(out_);
    endRecord.write(out_);
}
