// SPDX-License-Identifier: MIT
#include "utf8.h"

namespace {

constexpr char32_t replacement = replacementCharacter;

// The length of the well-formed character at the front of text (1 to 4), or,
// where none starts there, the negated length of its longest start that could
// still have become one (the "maximal subpart", at least 1): that much is
// replaced by one U+FFFD, as Unicode recommends and browsers do.
int characterLength(std::string_view text, char32_t &c) {
    auto byte = [&](size_t i) { return static_cast<unsigned char>(text[i]); };
    unsigned char lead = byte(0);
    if (lead < 0x80) {
        c = lead;
        return 1;
    }
    int length;
    unsigned char low = 0x80, high = 0xBF;  // the range of the second byte
    if (lead >= 0xC2 && lead <= 0xDF) {
        length = 2;
        c = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        length = 3;
        c = lead & 0x0F;
        if (lead == 0xE0) low = 0xA0;   // no overlong forms
        if (lead == 0xED) high = 0x9F;  // no surrogates
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        length = 4;
        c = lead & 0x07;
        if (lead == 0xF0) low = 0x90;   // no overlong forms
        if (lead == 0xF4) high = 0x8F;  // nothing past U+10FFFF
    } else {
        return -1;
    }
    for (int i = 1; i < length; ++i) {
        if (static_cast<size_t>(i) >= text.size()) return -i;
        unsigned char next = byte(i);
        if (next < (i == 1 ? low : 0x80) || next > (i == 1 ? high : 0xBF)) return -i;
        c = (c << 6) | (next & 0x3F);
    }
    return length;
}

}  // namespace

void appendUtf8(std::string &out, char32_t c) {
    if ((c >= 0xD800 && c <= 0xDFFF) || c > 0x10FFFF) c = replacement;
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

size_t wholeCharactersLength(std::string_view utf8) {
    // Back over the continuation bytes at the end to the byte that leads them.
    size_t start = utf8.size();
    while (start > 0 && utf8.size() - start < 3 && (static_cast<unsigned char>(utf8[start - 1]) & 0xC0) == 0x80)
        --start;
    if (start == 0) return utf8.size();
    unsigned char lead = static_cast<unsigned char>(utf8[start - 1]);
    size_t length = lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : lead >= 0xC0 ? 2 : 1;
    return length > utf8.size() - (start - 1) ? start - 1 : utf8.size();
}

bool Utf8Reader::next(char32_t &c, std::string_view &bytes) {
    if (position >= text.size()) return false;
    std::string_view rest = text.substr(position);
    int length = characterLength(rest, c);
    if (length < 0) {
        c = replacement;
        length = -length;
    }
    bytes = rest.substr(0, length);
    position += length;
    return true;
}

std::string_view utf8Prefix(std::string_view text, size_t size) {
    if (text.size() <= size) return text;
    // A continuation byte at the cut belongs to the character before it.
    while (size > 0 && (static_cast<unsigned char>(text[size]) & 0xC0) == 0x80) --size;
    return text.substr(0, size);
}

std::string validUtf8(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    Utf8Reader reader(text);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        if (c == replacement)
            appendUtf8(out, c);  // also for bytes that were no character
        else
            out += bytes;
    }
    return out;
}
