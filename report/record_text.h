// SPDX-License-Identifier: MIT
// Text from port records on its way to a reader. Devices and drivers write
// this text, so it is hostile: it is decoded once into valid UTF-8, and every
// character that could steer a terminal or a list (move the cursor, end a
// line, reverse the text) is shown as a visible escape instead.
#pragma once

#include <string>
#include <string_view>

// The record's text as valid UTF-8. Linux records are UTF-8, as sysfs is,
// whatever the locale; Windows records are in the system's ANSI code page.
// Bytes that do not decode become U+FFFD (one for each stretch that could
// have begun a character, as Unicode recommends: one for a character cut at
// the end of a field, one a byte for an overlong form or a surrogate), so a
// field is never lost to one bad byte. An embedded NUL ends the text, as it
// ends a C string.
std::string utf8FromRecordText(std::string_view record);

// UTF-8 text, such as report lines, in the records' own encoding again: on
// Windows the system's ANSI code page (a character it lacks becomes its
// default character), elsewhere UTF-8 as it is.
std::string recordTextFromUtf8(std::string_view utf8);

// Whether a character of record text must not reach a reader as itself: the
// C0 controls, DEL, the C1 controls, the bidirectional controls, and the line
// and paragraph separators.
bool isHiddenCharacter(char32_t c);

// The one escaping of record text for display, in the window's list and on a
// terminal: valid UTF-8 in, the same text out with each hidden character as a
// visible escape, \xHH below U+0080 (ESC is \x1b, CR \x0d) and \uHHHH above
// (\u202e), so that the text shown stays one line of what it says. A
// backslash that would read as the start of such an escape is itself written
// \x5c; every other backslash stays, so Windows device paths look as always.
std::string escapeForDisplay(std::string_view utf8);

// The characters of valid UTF-8 text, one at a time, for escaping.
class Utf8Reader {
public:
    explicit Utf8Reader(std::string_view utf8) : text(utf8) {}
    // The next character and its bytes; false at the end. Invalid input
    // (which utf8FromRecordText never makes) reads as U+FFFD, as it decodes.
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
