// SPDX-License-Identifier: MIT
// The one UTF-8 codec of the tree: every decoding of device text, on its way
// to a reader or to UTF-16, and every encoding of a character go through it,
// so that the same bytes read the same wherever they are shown.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

inline constexpr char32_t replacementCharacter = 0xFFFD;

// The characters of UTF-8 text, one at a time. Bytes that do not decode read
// as U+FFFD, one for each stretch that could have begun a character (the
// "maximal subpart", as Unicode recommends): one for a character cut at the
// end, one a byte for an overlong form or a surrogate.
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view utf8) : text(utf8) {}
    // The next character and its bytes; false at the end.
    bool next(char32_t &c, std::string_view &bytes);

private:
    std::string_view text;
    size_t position = 0;
};

// How much of the text ends in a whole character: all of it, or all but the
// start of a character cut off at the end (which then waits for its rest).
size_t wholeCharactersLength(std::string_view utf8);

// Appends a character as UTF-8; a surrogate or a value past U+10FFFF, which
// no encoding may carry, as U+FFFD.
void appendUtf8(std::string &out, char32_t c);

// The text as valid UTF-8: each stretch that does not decode as U+FFFD,
// everything else as it is.
std::string validUtf8(std::string_view text);

// The longest start of the text of at most size bytes that ends between two
// characters: a field too small for the text holds no part of a character.
std::string_view utf8Prefix(std::string_view text, size_t size);
