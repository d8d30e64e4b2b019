// SPDX-License-Identifier: MIT
#include "record_text.h"
#include "utf8.h"

#include <gtest/gtest.h>

#include <clocale>
#include <string>

namespace {

// Sets the C library's character set for one test and restores it after.
class InLocale {
public:
    explicit InLocale(const char *name) : saved(std::setlocale(LC_CTYPE, nullptr)) {
        active = std::setlocale(LC_CTYPE, name) != nullptr;
    }
    ~InLocale() { std::setlocale(LC_CTYPE, saved.c_str()); }
    bool active;

private:
    std::string saved;
};

const std::string replacement = "\xEF\xBF\xBD";

struct TextCase {
    const char *name;
    std::string record;
    std::string utf8;
};

const TextCase decodingCases[] = {
    {"Ascii", "   Port = COM3", "   Port = COM3"},
    {"Umlaut", "M\xC3\xBCller Serielles USB-Ger\xC3\xA4t (COM3)", "M\xC3\xBCller Serielles USB-Ger\xC3\xA4t (COM3)"},
    {"ThreeByteCharacter", "10 \xE2\x82\xAC", "10 \xE2\x82\xAC"},
    {"FourByteCharacter", "\xF0\x9F\x94\x8C plug", "\xF0\x9F\x94\x8C plug"},
    {"ReplacementCharacterItself", "a\xEF\xBF\xBDz", "a" + replacement + "z"},
    // A field filled to 127 bytes can end in the middle of a character: one
    // replacement for the stump.
    {"CutAtTheEnd", std::string(124, 'x') + "\xE2\x82", std::string(124, 'x') + replacement},
    {"CutTwoByteCharacter", "Ger\xC3", "Ger" + replacement},
    {"Latin1ByteInUtf8", "Ger\xE4t (COM3)", "Ger" + replacement + "t (COM3)"},
    {"StrayContinuationByte", "a\x80z", "a" + replacement + "z"},
    {"Overlong", "a\xC0\xAFz", "a" + replacement + replacement + "z"},
    {"OverlongThreeBytes", "a\xE0\x80\xAFz", "a" + replacement + replacement + replacement + "z"},
    {"Surrogate", "a\xED\xA0\x80z", "a" + replacement + replacement + replacement + "z"},
    {"BeyondUnicode", "a\xF4\x90\x80\x80z", "a" + replacement + replacement + replacement + replacement + "z"},
    {"NeverALeadByte", "a\xF8\xFF" "b", "a" + replacement + replacement + "b"},
    {"LeadBeforeAscii", "a\xE2z", "a" + replacement + "z"},
    {"LargestCharacter", "\xF4\x8F\xBF\xBF", "\xF4\x8F\xBF\xBF"},
    // Each bound of each lead byte's second byte, from both sides.
    {"SmallestTwoByte", "\xC2\x80", "\xC2\x80"},
    {"OverlongTwoByteLeads", "\xC1\xBF", replacement + replacement},
    {"SmallestThreeByte", "\xE0\xA0\x80", "\xE0\xA0\x80"},
    {"LargestOverlongAfterE0", "\xE0\x9F\xBF", replacement + replacement + replacement},
    {"LastBeforeSurrogates", "\xED\x9F\xBF", "\xED\x9F\xBF"},
    {"LastSurrogate", "\xED\xBF\xBF", replacement + replacement + replacement},
    {"FirstAfterSurrogates", "\xEE\x80\x80", "\xEE\x80\x80"},
    {"LargestThreeByte", "\xEF\xBF\xBF", "\xEF\xBF\xBF"},
    {"SmallestFourByte", "\xF0\x90\x80\x80", "\xF0\x90\x80\x80"},
    {"LargestOverlongAfterF0", "\xF0\x8F\xBF\xBF", replacement + replacement + replacement + replacement},
    {"FourByteInTheMiddle", "\xF3\xBF\xBF\xBF", "\xF3\xBF\xBF\xBF"},
    {"FirstPastTheLast", "\xF4\x90\x80\x80", replacement + replacement + replacement + replacement},
    {"LeadPastF4", "\xF5\x80", replacement + replacement},
    // A third or fourth byte that is no continuation ends the stretch before it.
    {"ThreeByteWithAsciiThird", "\xE2\x82z", replacement + "z"},
    {"FourByteWithLeadFourth", "\xF0\x9F\x94\xC3\xA4", replacement + "\xC3\xA4"},
    // Controls are text here: showing them safely is the escaping's job.
    {"ControlsStay", "\x1B[2J\r\n", "\x1B[2J\r\n"},
    {"EmbeddedNulEndsTheText", std::string("COM3\0junk", 9), "COM3"},
    {"Empty", "", ""},
};

// Test names carry the case's name; this keeps the rest of it out of them.
void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

// Record text is UTF-8 under every locale, as sysfs text is.
class Utf8FromRecordText : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8FromRecordText, DecodesAsUtf8InEveryLocale) {
    for (const char *locale : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        InLocale in(locale);
        ASSERT_TRUE(in.active);
        EXPECT_EQ(utf8FromRecordText(GetParam().record), GetParam().utf8);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8FromRecordText, testing::ValuesIn(decodingCases),
                         [](const auto &info) { return std::string(info.param.name); });



struct CutCase {
    const char *name;
    std::string text;
    size_t whole;
};

const CutCase cutCases[] = {
    {"Empty", "", 0},
    {"Ascii", "COM3\n", 5},
    {"WholeTwoBytes", "Ger\xC3\xA4", 5},
    {"LeadAlone", "Ger\xC3", 3},
    {"ThreeBytesCutAfterOne", "10 \xE2", 3},
    {"ThreeBytesCutAfterTwo", "10 \xE2\x82", 3},
    {"WholeThreeBytes", "10 \xE2\x82\xAC", 6},
    {"FourBytesCutAfterThree", "x\xF0\x9F\x94", 1},
    {"WholeFourBytes", "x\xF0\x9F\x94\x8C", 5},
    // Not UTF-8 at all: nothing to wait for, the converter replaces it.
    {"StrayContinuationBytes", "a\x80\x80", 3},
    {"OnlyContinuationBytes", "\x80\x80\x80\x80", 4},
};

void PrintTo(const CutCase &c, std::ostream *out) { *out << c.name; }

class WholeCharactersLength : public testing::TestWithParam<CutCase> {};

TEST_P(WholeCharactersLength, HoldsBackOnlyACharacterCutAtTheEnd) {
    EXPECT_EQ(wholeCharactersLength(GetParam().text), GetParam().whole);
}

INSTANTIATE_TEST_SUITE_P(Texts, WholeCharactersLength, testing::ValuesIn(cutCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

TEST(Utf8Prefix, EndsBetweenCharacters) {
    struct Case {
        std::string text;
        size_t size;
        std::string prefix;
    };
    const Case cases[] = {
        {"FT232R", 10, "FT232R"},                  // shorter than the room: all of it
        {"FT232R", 6, "FT232R"},                   // exactly the room
        {"FT232R", 3, "FT2"},
        {"Ger\xC3\xA4t", 4, "Ger"},                // in the middle of a two-byte character
        {"Ger\xC3\xA4t", 5, "Ger\xC3\xA4"},        // just after it
        {"a\xE2\x80\xAE" "b", 3, "a"},             // in a three-byte character, one byte in
        {"a\xE2\x80\xAE" "b", 2, "a"},
        {"a\xF0\x9F\x94\x8C", 4, "a"},             // in a four-byte character
        {"a\xF0\x9F\x94\x8C", 5, "a\xF0\x9F\x94\x8C"},
        {"\xC3\xA4", 0, ""},
        {"\x80\x80\x80", 2, ""},                   // continuation bytes alone start no character to keep
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.text + " in " + std::to_string(c.size));
        EXPECT_EQ(utf8Prefix(c.text, c.size), c.prefix);
    }
}

}  // namespace
