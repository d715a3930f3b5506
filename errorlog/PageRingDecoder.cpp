// The page-ring decoder of ErrorLog: finds the current and the oldest page of the ring, walks it from
// the oldest page on and turns every record into a row. Whatever the description states, nothing is
// read outside the page data and the description's tables.
#include <algorithm>
#include <array>
#include <bit>
#include <cmath>
#include <cstdio>
#include <cstring>

#include "errorlog/ErrorLog.h"
#include "errorlog/ErrorTexts.h"
#include "net/ByteReader.h"
#include "net/Diagnostics.h"

namespace {

constexpr std::uint8_t markerCurrentNewStyle = 'C';
constexpr std::uint8_t markerPage = 'B';
constexpr std::uint8_t markerOldest = 'S';
constexpr std::uint8_t markerOpen = 0xFF;

bool isCurrentPage(std::uint8_t markerMode, std::uint8_t m0, std::uint8_t m1) {
    if (markerMode == 1) return m0 == markerCurrentNewStyle;
    return m0 == markerPage && m1 == markerOpen;
}

bool isOldestPage(std::uint8_t markerMode, std::uint8_t m0, std::uint8_t m1) {
    if (markerMode == 1) return m0 == markerPage;
    return m0 == markerPage && m1 == markerOldest;
}

float floatFromBits(std::uint32_t bits) {
    float value;
    std::memcpy(&value, &bits, sizeof value);
    return value;
}

// The number of a row's value text: types 1 and 2 show the low 16 bits of the truncated value scaled
// by the decimals, type 3 the value itself; always `decimals` places after the point.
std::string formatNumber(float rawValue, std::uint32_t type, std::uint32_t decimals) {
    float number = rawValue;
    if (type == 1 || type == 2) {
        // Truncated through 64 bits, so that a 32-bit unsigned value beyond the signed range still
        // shows its low 16 bits. A float of 2^40 or more is a multiple of 2^17 and so has 0 there,
        // which also serves for infinities and NaN (special entries of the 32-bit value patterns).
        const std::int64_t whole = std::isfinite(rawValue) && std::fabs(rawValue) < 0x1p40f
                                       ? static_cast<std::int64_t>(rawValue)
                                       : 0;
        const auto low = static_cast<std::uint16_t>(whole);
        number = type == 1 ? static_cast<float>(low) : static_cast<float>(static_cast<std::int16_t>(low));
        float divisor = 1.0f;
        for (std::uint32_t i = 0; i < (decimals & 0xF); ++i) divisor *= 10.0f;
        number /= divisor;
    }
    char buffer[128];
    std::snprintf(buffer, sizeof buffer, "%.*f", static_cast<int>(decimals & 0xF),
                  static_cast<double>(number));
    return buffer;
}

std::wstring widen(std::string_view ascii) { return std::wstring(ascii.begin(), ascii.end()); }

// Decodes UTF-8; a malformed sequence gives U+FFFD for its first byte.
std::wstring fromUtf8(std::string_view text) {
    std::wstring result;
    for (std::size_t i = 0; i < text.size();) {
        const auto lead = static_cast<std::uint8_t>(text[i]);
        std::size_t length = lead < 0x80           ? 1
                             : (lead >> 5) == 0x6  ? 2
                             : (lead >> 4) == 0xE  ? 3
                             : (lead >> 3) == 0x1E ? 4
                                                   : 0;
        std::uint32_t codePoint = length == 1   ? lead
                                  : length == 2 ? lead & 0x1F
                                  : length == 3 ? lead & 0x0F
                                                : lead & 0x07;
        bool valid = length != 0 && i + length <= text.size();
        for (std::size_t k = 1; valid && k < length; ++k) {
            const auto next = static_cast<std::uint8_t>(text[i + k]);
            valid = (next & 0xC0) == 0x80;
            codePoint = (codePoint << 6) | (next & 0x3F);
        }
        if (!valid) {
            result.push_back(L'\uFFFD');
            ++i;
            continue;
        }
        result.push_back(static_cast<wchar_t>(codePoint));
        i += length;
    }
    return result;
}

// Byte layout of one record form.
struct RecordLayout {
    std::size_t size;
    std::size_t errorBytes;  // 4: a bit mask; 1: an error code 1 to 32
};

}  // namespace

template <std::size_t RecordSize>
std::vector<ErrorLogRow> ErrorLog::decodePages() const {
    static_assert(RecordSize == 8 || RecordSize == 5 || RecordSize == 6);
    constexpr RecordLayout layout{RecordSize, RecordSize == 8 ? 4u : 1u};
    using Record = std::array<std::uint8_t, RecordSize>;

    const ByteReader pageData = ByteReader(image).clipped(headerSize, image.size());
    const std::size_t pagesize = description.pagesize;
    const std::size_t pagecnt = description.pagecnt;
    const auto headerLen = static_cast<std::size_t>(std::count_if(
        description.pageheader.begin(), description.pageheader.end(), [](char c) { return c != 'X'; }));
    const bool timePattern = description.errorstruct.find('T') != std::string::npos;

    // Marker bytes of pages that lie (partly) outside the data pass neither test.
    auto markers = [&](std::size_t page, auto test) {
        ByteReader marker = pageData.window(page * pagesize, std::min<std::size_t>(pagesize, 2));
        const std::uint8_t m0 = marker.u8();
        const std::uint8_t m1 = marker.u8();
        return marker.ok() && test(description.markerMode, m0, m1);
    };
    // Without a current page the walk starts at page 0 (or at the oldest page, when one is marked).
    std::size_t current = 0;
    for (std::size_t p = 0; p < pagecnt; ++p)
        if (markers(p, isCurrentPage)) {
            current = p;
            break;
        }
    std::size_t oldest = current;
    for (std::size_t j = 0; j < pagecnt; ++j) {
        const std::size_t q = (current + j) % pagecnt;
        if (markers(q, isOldestPage)) {
            oldest = q;
            break;
        }
    }

    std::vector<Record> records;
    auto isEmptySlot = [](const Record& record) {
        return std::all_of(record.begin(), record.begin() + layout.errorBytes,
                           [](std::uint8_t b) { return b == 0xFF; });
    };
    for (std::size_t j = 0; j < pagecnt; ++j) {
        // The page's bytes that lie inside the data. A record is taken only where it lies wholly inside
        // them; an empty slot ends the page and the walk goes on with the next one.
        ByteReader page = pageData.clipped(((oldest + j) % pagecnt) * pagesize, pagesize);
        page.skip(headerLen);
        for (Record record; page.bytes(record.data(), RecordSize);) {
            if (isEmptySlot(record)) break;
            records.push_back(record);
        }
    }

    std::vector<ErrorLogRow> result;
    for (const Record& record : records) {
        ByteReader fields(record.data(), record.size());
        const auto errorField = static_cast<std::uint32_t>(fields.littleEndian(layout.errorBytes));
        const std::uint32_t value32 = fields.window(fields.position(), 4).u32le();
        const std::uint16_t time = fields.u16le();
        const std::uint16_t value16 = fields.u16le();

        ErrorLogRow row;
        if (errorField == 'A' || errorField == 'B' || errorField == 'C') {
            const std::size_t logIndex = errorField - 'A';
            // A header may hold fewer log codes than the three letters need; such an entry has no number.
            if (logIndex >= description.logs.size()) continue;
            row.errorNumber = static_cast<std::uint32_t>(200 + description.logs[logIndex]);
            row.code = errorField;
            if (timePattern) {
                row.time = time;
                row.rawValue = static_cast<float>(value16);
            } else {
                row.rawValue = floatFromBits(value32);
            }
            if (row.errorNumber == 201 || row.errorNumber == 202) {
                row.type = 2;
                row.decimals = 1;
                row.text = row.errorNumber == 201 ? L"OVER RANGE" : L"UNDER RANGE";
            } else if (row.errorNumber == 203) {
                row.type = 3;
                row.decimals = 0;
                row.text = L"START UP";
            }
            // Other log codes keep type 0: the row shows no text and no value.
            if (row.type == 1 || row.type == 2)
                row.valueText = widen(formatNumber(row.rawValue, row.type, row.decimals) + "%");
            else if (row.type == 3)
                row.valueText = widen(formatNumber(row.rawValue, row.type, row.decimals));
            result.push_back(std::move(row));
            continue;
        }

        std::size_t bit = 32;
        bool listed = false;
        if (layout.errorBytes == 1) {
            if (errorField >= 1 && errorField <= 32) {
                bit = errorField - 1;
                listed = (description.list >> bit) & 1u;
            }
        } else if (errorField != 0) {
            bit = static_cast<std::size_t>(std::countr_zero(errorField));
            listed = (errorField & description.list) != 0;
        }
        if (bit >= description.ebits.size()) continue;
        const std::int32_t errorNumber = description.ebits[bit];
        if (errorNumber < 1 || static_cast<std::size_t>(errorNumber) > texts.size() ||
            static_cast<std::size_t>(errorNumber) > errorUnits.size())
            continue;
        row.errorNumber = static_cast<std::uint32_t>(errorNumber);
        row.code = layout.errorBytes == 1 ? 1u << bit : errorField;
        writeDiagnostic(DiagnosticStream::standardOutput, description.errorstruct);

        // A header may hold fewer value codes than error numbers; such a bit has no value type.
        const std::int32_t valueCode = bit < description.ibits.size() ? description.ibits[bit] : 0;
        row.type = (static_cast<std::uint32_t>(valueCode) >> 4) & 0xF;
        row.decimals = static_cast<std::uint32_t>(valueCode) & 0xF;
        row.text = texts[static_cast<std::size_t>(errorNumber) - 1];
        if (timePattern) {
            row.time = time;
            if (row.type == 1) row.rawValue = static_cast<float>(value16);
            if (row.type == 2) row.rawValue = static_cast<float>(static_cast<std::int16_t>(value16));
            if (row.type == 3)
                row.rawValue =
                    floatFromBits(static_cast<std::uint32_t>(time) | (std::uint32_t{value16} << 16));
        } else {
            if (row.type == 1) row.rawValue = static_cast<float>(value32);
            if (row.type == 2) row.rawValue = static_cast<float>(static_cast<std::int32_t>(value32));
            if (row.type == 3) row.rawValue = floatFromBits(value32);
        }
        std::string valueText;
        if (row.type >= 1 && row.type <= 3) valueText = formatNumber(row.rawValue, row.type, row.decimals);
        valueText += ' ';
        valueText += errorUnits[static_cast<std::size_t>(errorNumber) - 1];
        row.valueText = fromUtf8(valueText);
        if (listed || !onlyListed) result.push_back(std::move(row));
    }
    return result;
}

template std::vector<ErrorLogRow> ErrorLog::decodePages<8>() const;
template std::vector<ErrorLogRow> ErrorLog::decodePages<5>() const;
template std::vector<ErrorLogRow> ErrorLog::decodePages<6>() const;
