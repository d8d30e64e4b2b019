// SPDX-License-Identifier: MIT
#include "text_escaping.h"

#include "utf8.h"

#include <cctype>

namespace {

void appendEscape(std::string &out, char prefix, char32_t c, int digits) {
    static const char hex[] = "0123456789abcdef";
    out += '\\';
    out += prefix;
    for (int shift = (digits - 1) * 4; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
}

}  // namespace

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
        } else if (c == replacementCharacter) {
            appendUtf8(out, c);  // also for bytes that were no character
        } else {
            out += bytes;
        }
    }
    return out;
}
