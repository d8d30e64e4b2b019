// Port records hold text in the system's ANSI code page; windows and JSON
// want Unicode.
#pragma once

#include <string>
#include <string_view>

// The text as UTF-8, read in the character set of the C library's LC_CTYPE
// locale. Bytes that do not convert, such as a multi-byte character cut off at
// the end of a field, become U+FFFD each; the rest converts as usual, so a
// line is never lost to one bad byte. The result is always valid UTF-8.
std::string utf8FromAnsi(std::string_view text);
