// SPDX-License-Identifier: MIT
#include "letter_case.h"

#include "utf8.h"

char32_t lowerCaseLetter(char32_t c) {
    if (c < 0x80) return c >= 'A' && c <= 'Z' ? c + 0x20 : c;
    // Latin-1: À to Þ, but for the multiplication sign.
    if (c >= 0xC0 && c <= 0xDE && c != 0xD7) return c + 0x20;
    // Latin Extended-A pairs its letters upper then lower, with a shifted
    // stretch from Ĺ to Ň and from Ź to Ž; Ÿ's lower case is in Latin-1.
    if (c == 0x178) return 0xFF;
    if ((c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E)) return c % 2 == 1 ? c + 1 : c;
    if (c >= 0x100 && c <= 0x17F && c != 0x130 && c != 0x131 && c != 0x138 && c != 0x149)
        return c % 2 == 0 ? c + 1 : c;
    // Greek capitals Α to Ω (no capital final sigma), and the accented ones.
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2) return c + 0x20;
    if (c == 0x386) return 0x3AC;
    if (c >= 0x388 && c <= 0x38A) return c + 0x25;
    if (c == 0x38C) return 0x3CC;
    if (c == 0x38E || c == 0x38F) return c + 0x3F;
    // Cyrillic: Ѐ to Џ, then А to Я.
    if (c >= 0x400 && c <= 0x40F) return c + 0x50;
    if (c >= 0x410 && c <= 0x42F) return c + 0x20;
    return c;
}

std::string foldedCase(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Utf8Reader reader(utf8);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        const char32_t lower = lowerCaseLetter(c);
        if (lower == c && c != replacementCharacter)
            out += bytes;
        else
            appendUtf8(out, lower);
    }
    return out;
}
