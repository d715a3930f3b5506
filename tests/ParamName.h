#pragma once

#include <gtest/gtest.h>

#include <cctype>
#include <string>

// Names a parameterised case after its printed parameter (PrintTo): the case number, then the letters
// and digits of the print, each run of other characters as one '_' (a test name allows nothing else).
// The number keeps apart cases whose prints differ only in other characters.
struct PrintedParamName {
    template <class Param>
    std::string operator()(const testing::TestParamInfo<Param>& info) const {
        constexpr std::size_t longest = 48;
        std::string name = std::to_string(info.index);
        bool gap = true;
        for (const char c : testing::PrintToString(info.param)) {
            if (name.size() >= longest) break;
            if (std::isalnum(static_cast<unsigned char>(c)) == 0) {
                gap = true;
                continue;
            }
            if (gap) name += '_';
            name += c;
            gap = false;
        }
        return name;
    }
};
