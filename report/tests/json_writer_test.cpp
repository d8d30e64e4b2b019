// SPDX-License-Identifier: MIT
#include "json_writer.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

struct StringCase {
    const char *name;
    std::string utf8;
    std::string json;
};

const StringCase stringCases[] = {
    {"Plain", "COM3", R"("COM3")"},
    {"NonAscii", "M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x94\x8C", "\"M\xC3\xBCller \xE2\x82\xAC \xF0\x9F\x94\x8C\""},
    {"QuoteAndBackslash", R"(a"b\c)", R"("a\"b\\c")"},
    {"ClearScreen", "\x1B[2J", R"("\u001b[2J")"},
    {"Osc52Clipboard", "\x1B]52;c;eA==\x07", R"("\u001b]52;c;eA==\u0007")"},
    {"LineEnds", "a\r\nb\t", R"("a\u000d\u000ab\u0009")"},
    {"Del", "\x7F", R"("\u007f")"},
    {"C1", "\xC2\x85\xC2\x9B", R"("\u0085\u009b")"},
    {"Separators", "\xE2\x80\xA8\xE2\x80\xA9", R"("\u2028\u2029")"},
    {"BidiControls", "\xD8\x9C\xE2\x80\x8F\xE2\x80\xAE\xE2\x81\xA6", R"("\u061c\u200f\u202e\u2066")"},
    {"Slash", "a/b", R"("a/b")"},
    {"InvalidBytes", "a\xFF", "\"a\xEF\xBF\xBD\""},
    {"Empty", "", R"("")"},
};

void PrintTo(const StringCase &c, std::ostream *out) { *out << c.name; }

class JsonString : public testing::TestWithParam<StringCase> {};

TEST_P(JsonString, EscapesHiddenCharactersAndReadsBackTheSame) {
    const StringCase &c = GetParam();
    std::string json = jsonString(c.utf8);
    EXPECT_EQ(json, c.json);
    if (c.utf8.find('\xFF') == std::string::npos) {
        EXPECT_EQ(nlohmann::json::parse(json), c.utf8);
    }
}

INSTANTIATE_TEST_SUITE_P(Texts, JsonString, testing::ValuesIn(stringCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Every C0 control and DEL, alone, at either end and inside a run of
// printable text: none reaches the output raw, whatever run it sits in.
TEST(JsonString, EscapesEveryC0ControlAndDelWherever) {
    std::vector<char> hidden;
    for (int c = 0x00; c < 0x20; ++c) hidden.push_back(static_cast<char>(c));
    hidden.push_back('\x7F');
    for (char c : hidden) {
        char escape[8];
        std::snprintf(escape, sizeof escape, "\\u%04x", static_cast<unsigned char>(c));
        SCOPED_TRACE(escape);
        const std::string one(1, c);
        EXPECT_EQ(jsonString(one), "\"" + std::string(escape) + "\"");
        EXPECT_EQ(jsonString("Port" + one), "\"Port" + std::string(escape) + "\"");
        EXPECT_EQ(jsonString(one + "Port"), "\"" + std::string(escape) + "Port\"");
        EXPECT_EQ(jsonString("FT232R USB UART" + one + "x"), "\"FT232R USB UART" + std::string(escape) + "x\"");
        EXPECT_EQ(nlohmann::json::parse(jsonString("a" + one + "b")), "a" + one + "b");
    }
    // Their neighbours stay as they are.
    EXPECT_EQ(jsonString(" ~"), "\" ~\"");
}

JsonObject sample() {
    JsonObject object;
    object.addString("port", "COM3").addBool("usb", true).addNumber("count", -12).addNull("serial");
    object.addJson("inner", JsonObject().addString("vid", "0403").compact());
    return object;
}

TEST(JsonObject, CompactIsOneLine) {
    EXPECT_EQ(sample().compact(), R"({"port":"COM3","usb":true,"count":-12,"serial":null,"inner":{"vid":"0403"}})");
    EXPECT_EQ(JsonObject().compact(), "{}");
}

TEST(JsonObject, IndentedAtALevel) {
    EXPECT_EQ(JsonObject().addString("a", "x").addBool("b", false).indented(1),
              "{\n    \"a\": \"x\",\n    \"b\": false\n  }");
    EXPECT_EQ(JsonObject().indented(), "{}");
}

// The array is what nlohmann's dump(2) writes for the same flat objects.
TEST(JsonArray, AsAnIndentedDumpWritesIt) {
    EXPECT_EQ(jsonArray({}), nlohmann::ordered_json::array().dump(2));
    std::vector<JsonObject> objects{JsonObject().addString("port", "COM3").addBool("usb", true).addNull("serial"),
                                    JsonObject().addString("port", "COM4\x1B").addNumber("count", 7)};
    std::string written = jsonArray(objects);
    nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(written);
    EXPECT_EQ(parsed[1]["port"], "COM4\x1B");
    EXPECT_EQ(written, parsed.dump(2));
}

}  // namespace
