#include "json_writer.h"

#include "record_text.h"

std::string jsonString(std::string_view utf8) {
    static const char hex[] = "0123456789abcdef";
    std::string out;
    out.reserve(utf8.size() + 2);
    out += '"';
    Utf8Reader reader(utf8);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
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
