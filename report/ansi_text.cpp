#include "ansi_text.h"

#include <cwchar>

namespace {

void appendUtf8(std::string &out, char32_t c) {
    // A code point no encoding may carry (a surrogate, or one the C library
    // decoded past U+10FFFF) is as unconvertible as a bad byte.
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = 0xFFFD;
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string utf8FromAnsi(std::string_view text) {
    // Character by character, because the toolkits' own converters give up on
    // the whole string at the first byte they cannot read.
    const char32_t replacement = 0xFFFD;
    std::string out;
    out.reserve(text.size());
    std::mbstate_t state{};
    size_t i = 0;
    while (i < text.size()) {
        wchar_t wide = 0;
        size_t used = std::mbrtowc(&wide, text.data() + i, text.size() - i, &state);
        if (used == static_cast<size_t>(-2)) {
            // The text ends inside a character: one replacement for the stump.
            appendUtf8(out, replacement);
            break;
        }
        if (used == static_cast<size_t>(-1)) {
            appendUtf8(out, replacement);
            state = std::mbstate_t{};
            ++i;
            continue;
        }
        if (used == 0) {  // an embedded NUL ends the text, as it ends a C string
            break;
        }
        appendUtf8(out, static_cast<char32_t>(wide));
        i += used;
    }
    return out;
}
