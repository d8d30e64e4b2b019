// SPDX-License-Identifier: MIT
#include "record_text.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#endif

#include <cctype>
#include <cstdint>

namespace {

constexpr char32_t replacement = 0xFFFD;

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

void appendEscape(std::string &out, char prefix, char32_t c, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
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
    std::string out;
    out.reserve(record.size());
    Utf8Reader reader(record);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        if (c == replacement)
            appendUtf8(out, c);  // also for bytes that were no character
        else
            out += bytes;
    }
    return out;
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

bool isHiddenCharacter(char32_t c) {
    return c < 0x20 || (c >= 0x7F && c <= 0x9F)  // C0, DEL, C1
           || c == 0x061C || c == 0x200E || c == 0x200F || (c >= 0x202A && c <= 0x202E) ||
           (c >= 0x2066 && c <= 0x2069)  // bidirectional controls
           || c == 0x2028 || c == 0x2029;  // line and paragraph separators
}

namespace {

bool isHexDigits(std::string_view text, size_t count) {
    if (text.size() < count) return false;
    for (size_t i = 0; i < count; ++i)
        if (!std::isxdigit(static_cast<unsigned char>(text[i]))) return false;
    return true;
}

// Whether a backslash before this text would read as the start of an escape.
bool startsEscape(std::string_view after) {
    if (after.empty()) return false;
    return (after[0] == 'x' && isHexDigits(after.substr(1), 2)) || (after[0] == 'u' && isHexDigits(after.substr(1), 4));
}

}  // namespace

std::string escapeForDisplay(std::string_view utf8) {
    std::string out;
    out.reserve(utf8.size());
    Utf8Reader reader(utf8);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        if (isHiddenCharacter(c)) {
            if (c < 0x80)
                appendEscape(out, 'x', c, 2);
            else
                appendEscape(out, 'u', c, 4);
        } else if (c == '\\' && startsEscape(utf8.substr(bytes.data() + 1 - utf8.data()))) {
            // Escaped only where it would read as an escape: device paths
            // such as \\?\usb#... keep their backslashes as they are.
            appendEscape(out, 'x', c, 2);
        } else if (c == replacement) {
            appendUtf8(out, c);  // also for bytes that were no character
        } else {
            out += bytes;
        }
    }
    return out;
}
