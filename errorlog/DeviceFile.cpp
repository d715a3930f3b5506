/*
 * Turns the scrambled "pnio.dev" text into a DeviceDescription for one sensor. readDeviceFileText
 * reads the file's bytes and XORs them back to INI text. findDeviceSection picks the section whose
 * name matches the sensor UID. loadDeviceDescription reads that section's 73 keys through an INI
 * reader that ignores case in names, converting the layout fields with parseHexInt and the
 * numbered codes with parseDecimalInt. It writes to the caller's description only when every key
 * is present and every decimal key parses.
 */
#include "errorlog/DeviceFile.h"

// Debian builds its SimpleIni library with the ICU converters; the header must be read the same way.
#define SI_CONVERT_ICU
#include <SimpleIni.h>

#include <charconv>
#include <fstream>
#include <iterator>
#include <limits>

#include "net/Diagnostics.h"

namespace {

// The C locale's white-space set, so leading blanks of any kind before a number are skipped.
bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

// Value of one hex digit in either case, -1 for any other character; parseHexInt stops at the
// first -1.
int hexDigit(char c) {
    if (c >= '0' && c <= '9') return c - '0';
    if (c >= 'a' && c <= 'f') return c - 'a' + 10;
    if (c >= 'A' && c <= 'F') return c - 'A' + 10;
    return -1;
}

// 8-bit INI reader that compares names without regard to case (ASCII letters).
using DeviceIniReader = CSimpleIniTempl<char, SI_GenericNoCase<char>, SI_ConvertA<char>>;

// UTF-8 mode, one value per key, no values over several lines.
struct DeviceIni {
    DeviceIniReader ini{true, false, false};
    explicit DeviceIni(const std::string& iniText) { ini.LoadData(iniText.data(), iniText.size()); }
};

}  // namespace

std::string descrambleDeviceFile(std::string_view text) {
    std::string result(text);
    // Goes through uint8_t so the XOR acts on the byte value whatever the signedness of char;
    // applying it twice gives back the original text.
    for (char& c : result) c = static_cast<char>(static_cast<std::uint8_t>(c) ^ deviceFileScrambleKey);
    return result;
}

std::uint32_t parseHexInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    // The prefix is skipped only when a character follows the "0", so a lone "0" is still read as
    // the digit zero; "0x" with nothing after it has no digits and returns 0.
    if (i + 1 < text.size() && text[i] == '0' && (text[i + 1] == 'x' || text[i + 1] == 'X')) i += 2;
    std::uint64_t value = 0;
    bool anyDigit = false;
    for (; i < text.size() && hexDigit(text[i]) >= 0; ++i) {
        value = value * 16 + static_cast<std::uint64_t>(hexDigit(text[i]));
        // Checked after each digit: before a step the value is at most 0xFFFFFFFF, so value * 16 +
        // 15 cannot overflow 64 bits; "100000000" (nine hex digits) reaches 0x100000000 and
        // returns 0.
        if (value > std::numeric_limits<std::uint32_t>::max()) return 0;
        anyDigit = true;
    }
    // Trailing text is ignored: " 1Fz" skips the blank, reads 1F and stops at z, giving 31.
    return anyDigit ? static_cast<std::uint32_t>(value) : 0;
}

std::optional<std::int32_t> parseDecimalInt(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size() && isSpace(text[i])) ++i;
    // from_chars takes a '-' but no '+'.
    if (i < text.size() && text[i] == '+' && !(i + 1 < text.size() && text[i + 1] == '-')) ++i;
    std::int32_t value = 0;
    const char* first = text.data() + i;
    const char* last = text.data() + text.size();
    // from_chars stops at the first non-digit, so "12abc" gives 12; a value beyond int32 or a text
    // without digits reports an error, caught below. A "+-5" keeps its '+', so from_chars finds no
    // number instead of accepting -5.
    auto [end, error] = std::from_chars(first, last, value, 10);
    if (error != std::errc{} || end == first) return std::nullopt;
    return value;
}

std::string findDeviceSection(const std::string& iniText, const std::string& uid) {
    DeviceIni reader(iniText);
    DeviceIniReader::TNamesDepend sections;
    reader.ini.GetAllSections(sections);
    // GetAllSections gives the names in the reader's sort order; it is kept so that the last of
    // several matching names wins the same way every time.
    std::string result;
    for (const auto& entry : sections) {
        const std::string name = entry.pItem;
        // Names shorter than two characters cannot carry the prefix; skipping them also keeps
        // substr(2) in range, which would throw for a one-character name.
        if (name.size() < 2) continue;
        // The first two characters are replaced by "0x" and at most 40 more are kept, so sections
        // "0X1a2b3c4d" and "id1a2b3c4d" both match UID "0x1a2b3c4d"; the comparison itself is
        // case-sensitive.
        if ("0x" + name.substr(2, 40) == uid) result = name;
    }
    return result;
}

bool loadDeviceDescription(const std::string& iniText, const SensorInfo& sensor,
                           DeviceDescription& description) {
    const std::string section = findDeviceSection(iniText, sensor.uid);
    // Logged before the emptiness check, so a missing section is reported too, as an empty name.
    writeDiagnostic(DiagnosticStream::standardOutput, "closest ui: " + section);
    if (section.empty()) return false;

    DeviceIni reader(iniText);
    // GetValue gives null when the key is absent from the section; an empty value still counts as
    // present.
    auto value = [&](const std::string& key) -> std::optional<std::string> {
        const char* text = reader.ini.GetValue(section.c_str(), key.c_str());
        if (text == nullptr) return std::nullopt;
        return std::string(text);
    };
    auto decimal = [&](const std::string& key) -> std::optional<std::int32_t> {
        auto text = value(key);
        return text ? parseDecimalInt(*text) : std::nullopt;
    };

    // Works on a copy so a failure at any later step leaves the caller's description untouched;
    // fields not set here, such as version, carry over from it.
    DeviceDescription result = description;
    const auto virtaddr = value("virtaddr");
    const auto pagesize = value("pagesize");
    const auto pagecnt = value("pagecnt");
    const auto list = value("list");
    const auto errorstruct = value("errorstruct");
    const auto pageheader = value("pageheader");
    // All six string keys must be present before any is converted; the hex conversion itself
    // cannot fail, it yields 0 for a text that is no number.
    if (!virtaddr || !pagesize || !pagecnt || !list || !errorstruct || !pageheader) return false;
    result.pagesize = static_cast<std::uint16_t>(parseHexInt(*pagesize));
    result.pagecnt = static_cast<std::uint8_t>(parseHexInt(*pagecnt));
    result.list = parseHexInt(*list);
    result.errorstruct = *errorstruct;
    result.pageheader = *pageheader;
    // The INI holds no marker mode, so a description loaded from it always carries 0.
    result.markerMode = 0;

    // Reads prefix1 to prefixCount in order, so target[k-1] holds key k; the first missing or
    // non-numeric key fails the whole load.
    auto readNumbered = [&](const std::string& prefix, int count, std::vector<std::int32_t>& target) {
        target.clear();
        for (int k = 1; k <= count; ++k) {
            auto number = decimal(prefix + std::to_string(k));
            if (!number) return false;
            target.push_back(*number);
        }
        return true;
    };
    // 32 + 32 + 3 numbered keys plus the six string keys make the 73 the load requires.
    if (!readNumbered("ebit", 32, result.ebits) || !readNumbered("ibit", 32, result.ibits) ||
        !readNumbered("log", 3, result.logs))
        return false;

    // Identity comes from the sensor read-out, not the INI; a serial or item number that is no
    // decimal number becomes 0.
    result.uid = sensor.uid;
    result.fwVersion = sensor.fwVersion;
    result.itemNumber = static_cast<std::uint32_t>(parseDecimalInt(sensor.itemNumber).value_or(0));
    result.serialNumber = static_cast<std::uint32_t>(parseDecimalInt(sensor.serialNumber).value_or(0));
    description = result;
    return true;
}

std::string readDeviceFileText() {
    // Binary mode keeps every byte as stored, which the byte-wise XOR needs.
    std::ifstream file(deviceFileName, std::ios::binary);
    if (!file) return {};
    return descrambleDeviceFile(
        std::string(std::istreambuf_iterator<char>(file), std::istreambuf_iterator<char>()));
}
