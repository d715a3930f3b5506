#pragma once

// The maker's postal address in the About dialog; the country line follows the language.
constexpr const char* makerAddressLine1 = "Am Sensorpark 4";
constexpr const char* makerAddressLine2 = "12345 Musterstadt";
