/*
 * Checks the tables of error texts and units: every kind's table holds the same 54 wide texts, the
 * characters beyond ASCII appear only at the expected error numbers, and each unit is empty or one
 * of three strings. Table indices are zero-based, so error number n sits at index n - 1.
 */
#include <gtest/gtest.h>

#include "errorlog/ErrorTexts.h"

namespace {

TEST(ErrorTexts, AllKindsHoldTheSame54Texts) {
    for (const auto& table : errorTexts) {
        ASSERT_EQ(table.size(), 54u);
        EXPECT_EQ(table, errorTexts[0]);
    }
    EXPECT_EQ(errorTexts[0][0], L"Bilineare Interp. Init.");
    EXPECT_EQ(errorTexts[0][53], L"Simulierter Fehler");
    EXPECT_EQ(errorUnits.size(), 54u);
}

TEST(ErrorTexts, NonAsciiCharactersAreTheUmlautsOfTheTable) {
    // Error numbers whose text holds a character beyond ASCII, and that character.
    const std::vector<std::pair<int, wchar_t>> expected = {{9, L'\u00DC'},  {10, L'\u00FC'}, {13, L'\u00FC'},
                                                           {20, L'\u00FC'}, {23, L'\u00E4'}, {25, L'\u00FC'},
                                                           {26, L'\u00FC'}, {27, L'\u00FC'}, {39, L'\u00FC'}};
    std::vector<std::pair<int, wchar_t>> found;
    // Index i stands for error number i + 1, so index 8 gives error 9, the first entry of
    // expected.
    for (std::size_t i = 0; i < errorTexts[1].size(); ++i)
        for (wchar_t c : errorTexts[1][i])
            if (c > 0x7F) found.emplace_back(static_cast<int>(i + 1), c);
    EXPECT_EQ(found, expected);
    EXPECT_EQ(errorTexts[1][8], L"\u00DCberlast");
    EXPECT_EQ(errorTexts[1][22], L"Vorverst\u00E4rker");
    EXPECT_EQ(errorTexts[1][12], L"Nicht unters\u00FCtzte Konfiguration");
}

TEST(ErrorTexts, UnitsAreNoneDigitsPercentOrDegreesCelsius) {
    // The indices are zero-based: index 40 is error 41, the temperature error that the read tests
    // show with a degree unit, and index 14 is error 15, shown there in Digits.
    for (std::size_t i : {40u, 43u, 44u}) EXPECT_EQ(errorUnits[i], "\xC2\xB0\x43");
    for (std::size_t i : {8u, 10u, 11u, 23u, 24u, 25u}) EXPECT_EQ(errorUnits[i], "%");
    for (std::size_t i : {14u, 15u, 16u, 26u, 46u, 47u, 48u, 49u}) EXPECT_EQ(errorUnits[i], "Digits");
    int none = 0;
    for (auto unit : errorUnits) none += unit.empty() ? 1 : 0;
    // The remaining 37 of the 54 units are empty.
    EXPECT_EQ(none, 54 - 3 - 6 - 8);
}

}  // namespace
