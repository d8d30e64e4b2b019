// SPDX-License-Identifier: MIT
// Reads text escaped for display back, as a reader would: \xHH and \uHHHH are
// characters, any other backslash is itself. Escaped text is unambiguous when
// this gives back exactly the text that was escaped.
#pragma once

#include "utf8.h"

#include <string>
#include <string_view>

inline std::string unescapeDisplayText(std::string_view shown) {
    auto digitsOfEscapeAt = [&](size_t i) -> size_t {
        if (shown[i] != '\\' || i + 1 >= shown.size()) return 0;
        size_t digits = shown[i + 1] == 'x' ? 2 : shown[i + 1] == 'u' ? 4 : 0;
        std::string_view hex = shown.substr(i + 2, digits);
        bool allHex = hex.find_first_not_of("0123456789abcdefABCDEF") == std::string_view::npos;
        return digits && hex.size() == digits && allHex ? digits : 0;
    };
    std::string text;
    for (size_t i = 0; i < shown.size(); ++i) {
        if (size_t digits = digitsOfEscapeAt(i)) {
            appendUtf8(text, static_cast<char32_t>(std::stoul(std::string(shown.substr(i + 2, digits)), nullptr, 16)));
            i += 1 + digits;
        } else {
            text += shown[i];
        }
    }
    return text;
}
