// SPDX-License-Identifier: MIT
#include "record_text.h"

#include "utf8.h"

#ifdef _WIN32
#include <windows.h>
#endif

#include <algorithm>
#include <cstring>

std::string utf8FromRecordText(std::string_view record) {
    record = record.substr(0, record.find('\0'));
#ifdef _WIN32
    // The system's ANSI code page, which the records are in, not the C
    // runtime's locale, which follows the user's settings.
    std::wstring wide;
    if (!record.empty()) {
        int size = MultiByteToWideChar(CP_ACP, 0, record.data(), static_cast<int>(record.size()), nullptr, 0);
        wide.resize(size > 0 ? size : 0);
        if (size > 0)
            MultiByteToWideChar(CP_ACP, 0, record.data(), static_cast<int>(record.size()), wide.data(), size);
    }
    std::string out;
    out.reserve(wide.size());
    for (size_t i = 0; i < wide.size(); ++i) {
        char32_t c = static_cast<char16_t>(wide[i]);
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < wide.size() && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (static_cast<char16_t>(wide[++i]) - 0xDC00);
        appendUtf8(out, c);  // a lone surrogate becomes U+FFFD
    }
    return out;
#else
    // The text is left as it is where it is valid, which is the usual case;
    // ASCII is valid as it stands.
    if (std::all_of(record.begin(), record.end(), [](char b) { return static_cast<unsigned char>(b) < 0x80; }))
        return std::string(record);
    return validUtf8(record);
#endif
}

std::string recordTextFromUtf8(std::string_view utf8) {
#ifdef _WIN32
    if (utf8.empty()) return {};
    int length = static_cast<int>(utf8.size());
    int units = MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, nullptr, 0);
    if (units <= 0) return {};
    std::wstring wide(units, L'\0');
    MultiByteToWideChar(CP_UTF8, 0, utf8.data(), length, wide.data(), units);
    int size = WideCharToMultiByte(CP_ACP, 0, wide.data(), units, nullptr, 0, nullptr, nullptr);
    if (size <= 0) return {};
    std::string out(size, '\0');
    WideCharToMultiByte(CP_ACP, 0, wide.data(), units, out.data(), size, nullptr, nullptr);
    return out;
#else
    return std::string(utf8);
#endif
}

std::string_view recordField(const char (&field)[128]) {
    const void *end = std::memchr(field, '\0', sizeof field);
    return {field, end ? static_cast<const char *>(end) - field : sizeof field};
}
