// SPDX-License-Identifier: MIT
// A port's status as lines and as JSON keys; holders' command names come
// from other processes and are escaped as record text is.
#include "status_report.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

struct StatusCase {
    const char *name;
    PortStatus status;
    std::vector<std::string> lines;
    std::string json;  // the object's compact text
};

const StatusCase statusCases[] = {
    {"Free", {PortState::Free, {}, {}}, {"   Status = free"}, R"({"status":"free","holders":[],"access":null,"unseen":null})"},
    {"Unknown", {}, {"   Status = unknown"}, R"({"status":"unknown","holders":[],"access":null,"unseen":null})"},
    {"BusyWithTwoHolders",
     {PortState::Busy, {{4711, "minicom"}, {4712, "screen"}}, {}},
     {"   Status = busy", "   Holder = 4711 minicom", "   Holder = 4712 screen"},
     R"({"status":"busy","holders":[{"pid":4711,"command":"minicom"},{"pid":4712,"command":"screen"}],"access":null,"unseen":null})"},
    {"BusyWithoutVisibleHolders", {PortState::Busy, {}, {}}, {"   Status = busy"},
     R"({"status":"busy","holders":[],"access":null,"unseen":null})"},
    {"Denied",
     {PortState::Denied, {}, "crw-rw---- root dialout: you are not in group dialout"},
     {"   Status = denied", "   Access = crw-rw---- root dialout: you are not in group dialout"},
     R"({"status":"denied","holders":[],"access":"crw-rw---- root dialout: you are not in group dialout","unseen":null})"},
    // A process may call itself anything, terminal controls and bad bytes included.
    {"HostileCommandName",
     {PortState::Busy, {{99, "\x1b[2J\r\xff\xe2\x80\xae"}}, {}},
     {"   Status = busy", "   Holder = 99 \\x1b[2J\\x0d\xef\xbf\xbd\\u202e"},
     "{\"status\":\"busy\",\"holders\":[{\"pid\":99,\"command\":\"\\u001b[2J\\u000d\xef\xbf\xbd\\u202e\"}],"
     "\"access\":null,\"unseen\":null}"},
    // A name may hold a newline; it stays on its Holder line, and JSON keeps it.
    {"CommandNameWithANewline",
     {PortState::Busy, {{7, "a\nb"}}, {}},
     {"   Status = busy", "   Holder = 7 a\\x0ab"},
     R"({"status":"busy","holders":[{"pid":7,"command":"a\u000ab"}],"access":null,"unseen":null})"},
    // Windows counts the processes it could not look at, any of which may hold the port.
    {"BusyWithAHolderAndTwoUnseen",
     {PortState::Busy, {{4711, "putty.exe"}}, {}, 2},
     {"   Status = busy", "   Holder = 4711 putty.exe",
      "   Unseen = and 2 processes this account cannot see: run it as administrator to name them"},
     R"({"status":"busy","holders":[{"pid":4711,"command":"putty.exe"}],"access":null,"unseen":2})"},
    {"UnknownWithOneUnseen",
     {PortState::Unknown, {}, {}, 1},
     {"   Status = unknown", "   Unseen = 1 process this account cannot see: run it as administrator to name it"},
     R"({"status":"unknown","holders":[],"access":null,"unseen":1})"},
    {"EveryProcessSeen", {PortState::Busy, {}, {}, 0}, {"   Status = busy"},
     R"({"status":"busy","holders":[],"access":null,"unseen":0})"},
    // A port that opened is free, whoever else could not be seen.
    {"FreeWithUnseen", {PortState::Free, {}, {}, 3}, {"   Status = free"},
     R"({"status":"free","holders":[],"access":null,"unseen":3})"},
};

class StatusReport : public ::testing::TestWithParam<StatusCase> {};

TEST_P(StatusReport, LinesAndJson) {
    const StatusCase &c = GetParam();
    EXPECT_EQ(statusLines(c.status), c.lines);
    JsonObject object;
    addStatusJson(object, c.status);
    EXPECT_EQ(object.compact(), c.json);
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusReport, ::testing::ValuesIn(statusCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
