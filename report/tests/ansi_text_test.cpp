#include "ansi_text.h"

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

struct TextCase {
    const char *name;
    const char *locale;
    std::string ansi;
    std::string utf8;
};

const std::string replacement = "\xEF\xBF\xBD";

const TextCase textCases[] = {
    {"Ascii", "C.UTF-8", "   Port = COM3", "   Port = COM3"},
    {"Umlaut", "C.UTF-8", "Serielles USB-Ger\xC3\xA4t (COM3)", "Serielles USB-Ger\xC3\xA4t (COM3)"},
    {"ThreeByteCharacter", "C.UTF-8", "10 \xE2\x82\xAC", "10 \xE2\x82\xAC"},
    {"FourByteCharacter", "C.UTF-8", "\xF0\x9F\x94\x8C plug", "\xF0\x9F\x94\x8C plug"},
    // A field filled to 127 bytes can end in the middle of a character.
    {"CutAtTheEnd", "C.UTF-8", "   Name = " + std::string(124, 'x') + "\xE2\x82",
     "   Name = " + std::string(124, 'x') + replacement},
    {"CutTwoByteCharacter", "C.UTF-8", "Ger\xC3", "Ger" + replacement},
    {"Latin1ByteInUtf8", "C.UTF-8", "Ger\xE4t (COM3)", "Ger" + replacement + "t (COM3)"},
    {"StrayContinuationByte", "C.UTF-8", "a\x80z", "a" + replacement + "z"},
    {"Overlong", "C.UTF-8", "a\xC0\xAFz", "a" + replacement + replacement + "z"},
    {"Surrogate", "C.UTF-8", "a\xED\xA0\x80z", "a" + replacement + replacement + replacement + "z"},
    {"BeyondUnicode", "C.UTF-8", "a\xF4\x90\x80\x80z", "a" + replacement + "z"},
    {"Empty", "C.UTF-8", "", ""},
    // The C locale knows only ASCII: every other byte is replaced, the rest stays.
    {"CLocale", "C", "Ger\xE4t (COM3)", "Ger" + replacement + "t (COM3)"},
};

// Test names carry the case's name; this keeps the rest of it out of them.
void PrintTo(const TextCase &c, std::ostream *out) { *out << c.name; }

class Utf8FromAnsi : public testing::TestWithParam<TextCase> {};

TEST_P(Utf8FromAnsi, Converts) {
    InLocale locale(GetParam().locale);
    if (!locale.active) GTEST_SKIP() << "locale " << GetParam().locale << " is not installed";
    EXPECT_EQ(utf8FromAnsi(GetParam().ansi), GetParam().utf8);
}

INSTANTIATE_TEST_SUITE_P(Texts, Utf8FromAnsi, testing::ValuesIn(textCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
