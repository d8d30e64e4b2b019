// SPDX-License-Identifier: MIT
// ASCII letter case, digits and hex digits, as Windows compares device and
// registry names, as device ids are written and as names are ordered. One of
// each for the whole tree.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

char asciiLower(char c);
std::string asciiLowered(std::string_view text);
bool equalsIgnoringAsciiCase(std::string_view a, std::string_view b);
bool startsWithIgnoringAsciiCase(std::string_view text, std::string_view prefix);

// Whether the text is one or more decimal digits and nothing else.
bool isDecimalNumber(std::string_view text);

// Natural order of names: runs of digits compare by their value, so ttyS2
// comes before ttyS10 and "1-2" before "1-10".
bool naturalLess(std::string_view a, std::string_view b);

// The low 16 bits of an id as four lower-case hex digits, as USB ids are
// written: "0403".
std::string fourHexDigits(int32_t id);

// The value of 1 to maxDigits hex digits, in either letter case, and nothing
// else; nothing for any other text.
std::optional<uint32_t> hexValue(std::string_view digits, size_t maxDigits);
