// SPDX-License-Identifier: MIT
#include "json_writer.h"

#include "text_escaping.h"
#include "utf8.h"

std::string jsonString(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    char32_t c;
    std::string_view bytes;
    for (size_t at = 0; at < utf8.size(); at += bytes.size()) {
        // Printable ASCII but for the two that JSON escapes stands as it is,
        // as most device text does, a run at a time.
        size_t plain = at;
        while (plain < utf8.size() && utf8[plain] >= 0x20 && utf8[plain] < 0x7F && utf8[plain] != '"' &&
               utf8[plain] != '\\')
            ++plain;
        out.append(utf8.substr(at, plain - at));
        if (plain == utf8.size()) break;
        Utf8Reader reader(utf8.substr(plain));
        reader.next(c, bytes);
        at = plain;
        if (c == '"' || c == '\\') {
            out += '\\';
            out += static_cast<char>(c);
        } else if (isHiddenCharacter(c)) {
            out += "\\u";
            for (int shift = 12; shift >= 0; shift -= 4) out += hex[(c >> shift) & 0xF];
        } else if (c == 0xFFFD) {
            appendUtf8(out, c);  // also for bytes that were no character
        } else {
            out += bytes;
        }
    }
    out += '"';
    return out;
}

JsonObject &JsonObject::addString(std::string_view key, std::string_view utf8) {
    return addJson(key, jsonString(utf8));
}

JsonObject &JsonObject::addBool(std::string_view key, bool value) { return addJson(key, value ? "true" : "false"); }

JsonObject &JsonObject::addNumber(std::string_view key, long long value) {
    return addJson(key, std::to_string(value));
}

JsonObject &JsonObject::addNull(std::string_view key) { return addJson(key, "null"); }

JsonObject &JsonObject::addJson(std::string_view key, std::string json) {
    members.emplace_back(jsonString(key), std::move(json));
    return *this;
}

JsonObject &JsonObject::addMembers(const JsonObject &other) {
    std::vector<std::pair<std::string, std::string>> added = other.members;  // other may be this object
    members.insert(members.end(), added.begin(), added.end());
    return *this;
}

std::string JsonObject::compact() const {
    std::string out = "{";
    for (const auto &[key, value] : members) {
        if (out.size() > 1) out += ',';
        out += key;
        out += ':';
        out += value;
    }
    return out + '}';
}

std::string JsonObject::indented(int level) const {
    if (members.empty()) return "{}";
    const std::string outer(2 * level, ' '), inner(2 * (level + 1), ' ');
    std::string out = "{";
    for (const auto &[key, value] : members) {
        out += out.size() > 1 ? ",\n" : "\n";
        out += inner;
        out += key;
        out += ": ";
        out += value;
    }
    return out + '\n' + outer + '}';
}

std::string jsonArray(const std::vector<JsonObject> &objects) {
    if (objects.empty()) return "[]";
    std::string out = "[";
    for (const JsonObject &object : objects) {
        out += out.size() > 1 ? ",\n  " : "\n  ";
        out += object.indented(1);
    }
    return out + "\n]";
}
