// SPDX-License-Identifier: MIT
// Names of the cases of parameterised suites (INSTANTIATE_TEST_SUITE_P's name generator): short,
// readable and the same at every discovery, never gtest's dump of the parameter's bytes.
#pragma once

#include <ctype.h>

#include <string>
#include <string_view>

namespace vy::test
{

// A case name from a text: its letters and digits, each run of other bytes as one '_' (none at
// either end), "empty" for a text without letters or digits.
inline std::string caseName(std::string_view text)
{
    std::string name;
    bool bGap = false;
    for (unsigned char c : text) {
        if (!isalnum(c)) {
            bGap = !name.empty();
            continue;
        }
        if (bGap)
            name += '_';
        name += static_cast<char>(c);
        bGap = false;
    }
    return name.empty() ? "empty" : name;
}

// The generator that names each case after one of its text fields:
// INSTANTIATE_TEST_SUITE_P(Cases, Suite, Values(...), nameByField(&Case::name)).
template <typename Case> auto nameByField(const char *Case::*pField)
{
    return [pField](const ::testing::TestParamInfo<Case> &info) {
        return caseName(info.param.*pField);
    };
}

} // namespace vy::test
