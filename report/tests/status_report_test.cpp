// SPDX-License-Identifier: MIT
// A port's status as lines and as JSON keys; holders' command names come
// from other processes and are escaped as record text is.
#include "status_report.h"

#include <gtest/gtest.h>

#include <optional>
#include <string>
#include <vector>

namespace {

// Checks a port's status in both its forms and the advice that may follow it. Each StatusCase goes
// through statusLines and addStatusJson: the lines leave out what is not known, while the JSON
// shows the same four keys in each case. The second table, of RemedyCase, hands statusLines the
// holders with an optional USB identity and looks for a Remedy line at the end.
struct StatusCase {
    const char *name;
    // Filled in order: state, holders, access, number of unseen processes. A shorter list leaves
    // the rest at their defaults, which the JSON gives as null.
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
    // addStatusJson adds its keys to an object made by the caller; an empty one shows those keys
    // and nothing else.
    JsonObject object;
    addStatusJson(object, c.status);
    EXPECT_EQ(object.compact(), c.json);
}

INSTANTIATE_TEST_SUITE_P(Statuses, StatusReport, ::testing::ValuesIn(statusCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The words before and after the udev rule are kept apart because the rule between them changes
// with the ids. Both strings must be defined ahead of remedyCases, which joins them while globals
// are initialised.
const std::string modemManagerProbes =
    "   Remedy = ModemManager probes each new port for a while after it appears: wait for it to let go, or have it "
    "leave this device alone with ";
const std::string modemManagerRest =
    " in a file of /etc/udev/rules.d (ModemManager 1.12 and later; then sudo udevadm control --reload-rules, and "
    "replug it), or stop it (sudo systemctl stop ModemManager)";

// Clears the whole identity first and then sets the ids; -1 for both stands for a port that is not
// on USB.
ComIdentity usbIdentity(int32_t vendor, int32_t product) {
    ComIdentity identity = {};
    identity.nVendorId = vendor;
    identity.nProductId = product;
    identity.nInterfaceNumber = 0;
    return identity;
}

// remedies_test.cpp has a struct of the same name; both sit in unnamed namespaces, so they do not
// clash when linked into one program.
struct RemedyCase {
    const char *name;
    std::vector<PortHolder> holders;
    std::optional<ComIdentity> identity;
    std::string remedy;  // the last line, or empty for none
};

// The last part of the program's path decides, and it must match whole:
// /usr/local/sbin/ModemManager counts under any command name, while ModemManagerd, or ModemManager
// as a folder, does not. A holder whose path was not read gets no advice, even if its command name
// fits.
const RemedyCase remedyCases[] = {
    {"ModemManagerWithIds", {{812, "ModemManager", "/usr/sbin/ModemManager"}}, usbIdentity(0x2341, 0x8036),
     modemManagerProbes + "the udev rule ATTRS{idVendor}==\"2341\", ATTRS{idProduct}==\"8036\", "
                          "ENV{ID_MM_DEVICE_IGNORE}=\"1\"" + modemManagerRest},
    {"ModemManagerWithoutIds", {{812, "ModemManager", "/usr/sbin/ModemManager"}}, std::nullopt,
     modemManagerProbes + "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it" + modemManagerRest},
    {"ModemManagerNotOnUsb", {{812, "ModemManager", "/usr/sbin/ModemManager"}}, usbIdentity(-1, -1),
     modemManagerProbes + "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it" + modemManagerRest},
    // Its thread names, or any command name, do not matter: the program does.
    {"ModemManagerOfAnotherName", {{4711, "minicom"}, {812, "gdbus", "/usr/local/sbin/ModemManager"}},
     usbIdentity(0x0403, 0x6001),
     modemManagerProbes + "the udev rule ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
                          "ENV{ID_MM_DEVICE_IGNORE}=\"1\"" + modemManagerRest},
    {"OnlyTheName", {{666, "ModemManager", "/home/eve/a.out"}}, usbIdentity(0x0403, 0x6001), ""},
    {"NameUnread", {{666, "ModemManager"}}, usbIdentity(0x0403, 0x6001), ""},
    {"ProgramOfALongerName", {{666, "x", "/usr/sbin/ModemManagerd"}}, usbIdentity(0x0403, 0x6001), ""},
    {"FolderOfTheName", {{666, "x", "/opt/ModemManager/bin/run"}}, usbIdentity(0x0403, 0x6001), ""},
    {"OtherHolders", {{4711, "minicom", "/usr/bin/minicom"}}, usbIdentity(0x0403, 0x6001), ""},
};

// GoogleTest finds this by the argument's type, so it has to stay in the namespace of RemedyCase.
void PrintTo(const RemedyCase &c, std::ostream *out) { *out << c.name; }

class HolderRemedy : public ::testing::TestWithParam<RemedyCase> {};

TEST_P(HolderRemedy, OnlyForModemManagerByItsProgram) {
    const RemedyCase &c = GetParam();
    const PortStatus status{PortState::Busy, c.holders, {}};
    // The identity is passed as a pointer into the case, or as null where there is none.
    const std::vector<std::string> lines = statusLines(status, c.identity ? &*c.identity : nullptr);
    // One Status line, one line for each holder, and one more if a remedy is due: two holders with
    // a remedy make 1 + 2 + 1 = 4. For a case without a remedy, this count alone shows that none
    // was added.
    ASSERT_EQ(lines.size(), 1 + c.holders.size() + !c.remedy.empty());
    if (!c.remedy.empty()) {
        EXPECT_EQ(lines.back(), c.remedy);
    }
}

INSTANTIATE_TEST_SUITE_P(Statuses, HolderRemedy, ::testing::ValuesIn(remedyCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
