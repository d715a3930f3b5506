#pragma once

#include <array>
#include <cstddef>
#include <string_view>

// Display texts and value units of the error numbers 1 to 54 (index = error number - 1). Constant
// tables: they exist before any dynamic initialisation, so the global error log can copy from them
// whatever the order in which the program's globals are built.
inline constexpr std::size_t errorTextCount = 54;

using ErrorTextTable = std::array<std::wstring_view, errorTextCount>;

inline constexpr ErrorTextTable germanErrorTexts = {
    L"Bilineare Interp. Init.",
    L"Bilineare Interpolation",
    L"Bilineare Interp. neg. Limit",
    L"Kalibrierung fehlerhaft",
    L"Datenbereichsverletzung",
    L"Messbereichsgrenze",
    L"LSB Offset",
    L"LSB physikalisches Format",
    L"\u00DCberlast",
    L"Stack\u00FCberlauf",
    L"Unterlast",
    L"Unterlast Vorwarnung",
    L"Nicht unters\u00FCtzte Konfiguration",
    L"Destination Address",
    L"Spannung: 3V3",
    L"Spannung: 5V",
    L"Spannung: 6V",
    L"ADC Kanal 1",
    L"ADC Kanal 2",
    L"ADC R\u00FCckmessung",
    L"ADC0",
    L"ADC1",
    L"Vorverst\u00E4rker",
    L"Winkeldifferenz",
    L"Br\u00FCckendifferenz",
    L"Br\u00FCckendifferenz Vorwarnung",
    L"Br\u00FCckenversatz",
    L"Stromausgang",
    L"DAC",
    L"NVData-Checksumme",
    L"NVData-Checksumme (COM)",
    L"Linearisierungsdaten",
    L"Maximaldruck",
    L"MEMS Winkelsensor Kanal 1",
    L"MEMS Winkelsensor Kanal 2",
    L"MEMS Neustart fehlgeschlagen",
    L"Minimaldruck",
    L"Flash-Checksumme",
    L"Stromr\u00FCckmessung",
    L"SDADC",
    L"Temp.Sensor Diff. Vorwarnung",
    L"Externer Temp.Sensor",
    L"Interner Temp.Sensor",
    L"Temp.Sensor Diff.",
    L"Temp.Sensor Limits",
    L"Temp.Sensor Lesen",
    L"Spannung: VCC Core",
    L"Spannung: VCC IO",
    L"Spannung: VDD",
    L"Spannung: VREF",
    L"LSB Tara",
    L"LSB Applikationswatchdog",
    L"LSB Synchronisierung",
    L"Simulierter Fehler",
};

// One table per text kind 0, 1 and 2; all three hold the same texts.
inline constexpr std::array<ErrorTextTable, 3> errorTexts = {germanErrorTexts, germanErrorTexts,
                                                             germanErrorTexts};

// Units in UTF-8, shared by all text kinds.
inline constexpr std::string_view degreeCelsius =
    "\xC2\xB0"
    "C";

// clang-format off
inline constexpr std::array<std::string_view, errorTextCount> errorUnits = {
    "", "", "", "", "", "", "", "", "%",  // 1-9
    "", "%", "%", "", "", "Digits", "Digits", "Digits", "",  // 10-18
    "", "", "", "", "", "%", "%", "%", "Digits",  // 19-27
    "", "", "", "", "", "", "", "", "",  // 28-36
    "", "", "", "", degreeCelsius, "", "", degreeCelsius, degreeCelsius,  // 37-45
    "", "Digits", "Digits", "Digits", "Digits", "", "", "", "",  // 46-54
};
// clang-format on
