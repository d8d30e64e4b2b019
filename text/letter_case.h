// SPDX-License-Identifier: MIT
// Letter case as a reader means it when typing "any letter case": the letters
// of the Latin, Greek and Cyrillic alphabets, not only ASCII.
#pragma once

#include <string>
#include <string_view>

// The character in lower case where it is an upper-case letter of those
// alphabets; every other character as it is.
char32_t lowerCaseLetter(char32_t c);

// Valid UTF-8 text with every such letter in lower case, for comparing texts
// without regard to case.
std::string foldedCase(std::string_view utf8);
