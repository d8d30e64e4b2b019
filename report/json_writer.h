// SPDX-License-Identifier: MIT
// JSON for the reports: small, ordered objects written as a whole array or one
// object a line (JSON Lines). The text is printable on a terminal as it stands.
#pragma once

#include <string>
#include <string_view>
#include <utility>
#include <vector>

// A JSON string of valid UTF-8 text (see utf8FromRecordText): quoted, with '"'
// and '\' escaped, and each character that record text may not show as itself
// (isHiddenCharacter) written as \uXXXX. Everything else stays as it is.
std::string jsonString(std::string_view utf8);

// One JSON object, its members in the order they were added.
class JsonObject {
public:
    JsonObject &addString(std::string_view key, std::string_view utf8);
    JsonObject &addBool(std::string_view key, bool value);
    JsonObject &addNumber(std::string_view key, long long value);
    JsonObject &addNull(std::string_view key);
    // A value already written as JSON, such as another object's compact().
    JsonObject &addJson(std::string_view key, std::string json);
    // Every member of another object, after those added so far.
    JsonObject &addMembers(const JsonObject &other);

    // On one line, without spaces: a line of JSON Lines.
    std::string compact() const;
    // Two spaces a level, the object's own lines at the given level.
    std::string indented(int level = 0) const;

private:
    std::vector<std::pair<std::string, std::string>> members;  // key and value as JSON
};

// An array of objects, indented two spaces a level; "[]" when empty.
std::string jsonArray(const std::vector<JsonObject> &objects);
