// SPDX-License-Identifier: MIT
#include "letter_case.h"

#include <gtest/gtest.h>

#include <string>

namespace {

struct CaseRow {
    const char *name;
    std::string text;
    std::string folded;
};

const CaseRow caseRows[] = {
    {"Ascii", "FT232R usb UART [@Z]", "ft232r usb uart [@z]"},
    {"Latin1", "\xC3\x80\xC3\x96\xC3\x97\xC3\x98\xC3\x9E\xC3\x9F", "\xC3\xA0\xC3\xB6\xC3\x97\xC3\xB8\xC3\xBE\xC3\x9F"},
    {"LatinExtendedPairs", "\xC4\x80\xC4\x8C\xC5\x81\xC5\xBD\xC5\xB8", "\xC4\x81\xC4\x8D\xC5\x82\xC5\xBE\xC3\xBF"},
    {"LowerStaysLower", "\xC4\x81\xC5\x82\xC3\xBF", "\xC4\x81\xC5\x82\xC3\xBF"},
    {"Greek", "\xCE\x91\xCE\xA9\xCE\x86\xCE\x8F", "\xCE\xB1\xCF\x89\xCE\xAC\xCF\x8E"},
    {"Cyrillic", "\xD0\x80\xD0\x8F\xD0\x90\xD0\xAF", "\xD1\x90\xD1\x9F\xD0\xB0\xD1\x8F"},
    {"OtherScriptsStay", "\xE4\xB8\xB2\xE5\x8F\xA3 \xF0\x9F\x94\x8C", "\xE4\xB8\xB2\xE5\x8F\xA3 \xF0\x9F\x94\x8C"},
    {"InvalidBytesBecomeReplacements", "A\xFF", "a\xEF\xBF\xBD"},
};

void PrintTo(const CaseRow &row, std::ostream *out) { *out << row.name; }

class FoldedCase : public testing::TestWithParam<CaseRow> {};

TEST_P(FoldedCase, LowersTheLettersOfLatinGreekAndCyrillic) {
    EXPECT_EQ(foldedCase(GetParam().text), GetParam().folded);
    EXPECT_EQ(foldedCase(GetParam().folded), GetParam().folded);
}

INSTANTIATE_TEST_SUITE_P(Texts, FoldedCase, testing::ValuesIn(caseRows),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
