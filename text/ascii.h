// SPDX-License-Identifier: MIT
// ASCII letter case and hex digits, as Windows compares device and registry
// names and as device ids are written. One of each for the whole tree.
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

// The value of 1 to maxDigits hex digits, in either letter case, and nothing
// else; nothing for any other text.
std::optional<uint32_t> hexValue(std::string_view digits, size_t maxDigits);
