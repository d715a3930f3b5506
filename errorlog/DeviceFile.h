#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "errorlog/DeviceDescription.h"
#include "net/SensorInfo.h"

// "pnio.dev": the scrambled INI file of error-log layouts in the working directory, one section per
// sensor UID. It is only read, never written by the tool.
inline constexpr const char* deviceFileName = "pnio.dev";

// Every stored byte of "pnio.dev" is one byte of the INI text XOR this key. Whatever scrambles a
// file for the tool (the build's scramble step) must use the same value.
inline constexpr std::uint8_t deviceFileScrambleKey = 0x5C;

// XORs every byte with the scramble key; the same call scrambles and descrambles.
std::string descrambleDeviceFile(std::string_view text);

// The descrambled text of "pnio.dev" in the working directory; "" when it cannot be read.
std::string readDeviceFileText();

// Hexadecimal value with an optional "0x"; 0 for a text without hex digits or beyond 32 bits.
std::uint32_t parseHexInt(std::string_view text);

// Decimal value with optional leading white space and sign, read up to the first other character;
// nothing when there are no digits or the value does not fit 32 signed bits.
std::optional<std::int32_t> parseDecimalInt(std::string_view text);

// The section of the descrambled INI text that belongs to the UID text ("0x" and eight lower-case
// hex digits): any two characters followed by the digits match; the last match in the INI reader's
// order (names sorted, case ignored) wins. "" when none matches.
std::string findDeviceSection(const std::string& iniText, const std::string& uid);

// Reads "pnio.dev" from the working directory and returns the section of `sensorInfo`'s UID.
// (This and the loader below, the forms bound to the selected sensor, live in DeviceFileForSensor.cpp
// so that the file's reading links without the network globals.)
std::string findDeviceSection();

// Fills `description` from the sensor's section of the descrambled INI text and its identity. False,
// leaving `description` as it was, when the text has no section for the UID, the section lacks one
// of its 73 keys or a decimal key holds no number.
bool loadDeviceDescription(const std::string& iniText, const SensorInfo& sensor,
                           DeviceDescription& description);

// Reads "pnio.dev" and fills `deviceDescription` for `sensorInfo`; false as above.
bool loadDeviceDescription();
