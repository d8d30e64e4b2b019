// SPDX-License-Identifier: MIT
// Text from port records, decoded once into valid UTF-8. Devices and drivers
// write this text, so it is hostile: what reaches a reader is escaped by the
// report (text_escaping.h); this is only the decoding.
#pragma once

#include <string>
#include <string_view>

// The record's text as valid UTF-8. Linux records are UTF-8, as sysfs is,
// whatever the locale; Windows records are in the system's ANSI code page.
// Bytes that do not decode become U+FFFD as utf8.h reads them, so a field is
// never lost to one bad byte. An embedded NUL ends the text, as it ends a C
// string.
std::string utf8FromRecordText(std::string_view record);

// UTF-8 text, such as report lines, in the records' own encoding again: on
// Windows the system's ANSI code page (a character it lacks becomes its
// default character), elsewhere UTF-8 as it is.
std::string recordTextFromUtf8(std::string_view utf8);

// A text field of a record, up to its NUL (or all 128 bytes, should it have none).
std::string_view recordField(const char (&field)[128]);
