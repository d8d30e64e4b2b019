// SPDX-License-Identifier: MIT
#include "text_escaping.h"

#include "escaped_text.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <string>

namespace {

const std::string replacement = "\xEF\xBF\xBD";

struct TextCase {
    const char *name;
    std::string record;
    std::string utf8;
};

void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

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

// Every C0 control and DEL shows as \xHH, alone or inside printable text.
TEST(EscapeForDisplay, ShowsEveryC0ControlAndDelAsAnEscape) {
    for (int c = 0x01; c <= 0x7F; c = c == 0x1F ? 0x7F : c + 1) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\x%02x", c);
        SCOPED_TRACE(escape);
        const std::string one(1, static_cast<char>(c));
        EXPECT_EQ(escapeForDisplay(one), escape);
        EXPECT_EQ(escapeForDisplay("USB" + one + "Port"), "USB" + std::string(escape) + "Port");
    }
    EXPECT_EQ(escapeForDisplay(" ~"), " ~");
}

INSTANTIATE_TEST_SUITE_P(Texts, EscapeForDisplay, testing::ValuesIn(escapingCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
