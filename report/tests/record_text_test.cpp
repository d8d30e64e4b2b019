// SPDX-License-Identifier: MIT
#include "record_text.h"

#include "escaped_text.h"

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

const TextCase escapingCases[] = {
    {"Printable", "USB-Ger\xC3\xA4t (COM3) \xF0\x9F\x94\x8C", "USB-Ger\xC3\xA4t (COM3) \xF0\x9F\x94\x8C"},
    {"DevicePaths", "\\\\?\\usb#vid_0403&pid_6001#a1b2c3 \\\\?\\acpi#pnp0501 \\\\.\\COM3",
     "\\\\?\\usb#vid_0403&pid_6001#a1b2c3 \\\\?\\acpi#pnp0501 \\\\.\\COM3"},
    // A backslash that would read as an escape is one itself.
    {"BackslashBeforeWhatLooksLikeAnEscape", "\\x1b \\u202E \\x1", "\\x5cx1b \\x5cu202E \\x1"},
    {"BackslashBeforeAnEscape", "\\\x1B", "\\\\x1b"},
    {"ClearScreen", "\x1B[2J\x1B[HNo Ports found!", "\\x1b[2J\\x1b[HNo Ports found!"},
    {"Osc52Clipboard", "\x1B]52;c;ZWNobyBodWg=\x07", "\\x1b]52;c;ZWNobyBodWg=\\x07"},
    {"LineEnds", "\t\n\r", "\\x09\\x0a\\x0d"},
    {"C0Ends", "\x01\x1F ", "\\x01\\x1f "},
    {"Del", "~\x7F" "b", "~\\x7fb"},
    {"C1", "\xC2\x80\xC2\x85\xC2\x9B\xC2\x9F", "\\u0080\\u0085\\u009b\\u009f"},
    {"AfterC1", "\xC2\xA0\xC2\xA9", "\xC2\xA0\xC2\xA9"},
    {"ForgedLine", "USB\r   Desk = Genuine FTDI", "USB\\x0d   Desk = Genuine FTDI"},
    {"Separators", "a\xE2\x80\xA8" "b\xE2\x80\xA9" "c", "a\\u2028b\\u2029c"},
    {"RightToLeftOverride", "\xE2\x80\xAE" "IDTF", "\\u202eIDTF"},
    {"BidiControls",
     "\xD8\x9C\xE2\x80\x8E\xE2\x80\x8F\xE2\x80\xAA\xE2\x80\xAB\xE2\x80\xAC\xE2\x80\xAD\xE2\x81\xA6\xE2\x81\xA7"
     "\xE2\x81\xA8\xE2\x81\xA9",
     "\\u061c\\u200e\\u200f\\u202a\\u202b\\u202c\\u202d\\u2066\\u2067\\u2068\\u2069"},
    // The neighbours of the bidirectional controls are letters and spaces.
    {"NeighboursStay", "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B",
     "\xE2\x80\x8D\xE2\x80\xAF\xE2\x81\xA5\xE2\x81\xAA\xD8\x9B"},
    {"ReplacementStays", "Ger" + replacement + "t", "Ger" + replacement + "t"},
    // Whatever is not valid UTF-8 still comes out as valid UTF-8.
    {"InvalidBytes", "a\xFF\x1B", "a" + replacement + "\\x1b"},
    {"Empty", "", ""},
};

class EscapeForDisplay : public testing::TestWithParam<TextCase> {};

TEST_P(EscapeForDisplay, ShowsHiddenCharactersAsEscapes) {
    const TextCase &c = GetParam();
    std::string shown = escapeForDisplay(c.record);
    EXPECT_EQ(shown, c.utf8);
    if (c.record.find('\xFF') == std::string::npos) {
        EXPECT_EQ(unescapeDisplayText(shown), c.record);  // unambiguous
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeForDisplay, testing::ValuesIn(escapingCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace

namespace {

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
