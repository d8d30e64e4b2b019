// SPDX-License-Identifier: MIT
#include "ports_command.h"

#include "enumeration_scan.h"
#include "port_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <clocale>
#include <string>
#include <vector>

namespace {

// The ports of whichever simulated machine a test installed.
EnumerationPortSource simulated;

const std::string usage = [] {
    StringOutput out, err;
    const char *argv[] = {"vestrel_ports", "--help"};
    runPortsCommand(simulated, 2, argv, out, err);
    return out.text;
}();

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

Result run(std::vector<const char *> args) {
    args.insert(args.begin(), "vestrel_ports");
    StringOutput out, err;
    int exitCode = runPortsCommand(simulated, static_cast<int>(args.size()), args.data(), out, err);
    return {exitCode, out.text, err.text};
}

// NT 4 with COM1 held by another program and COM2 free: only verification tells them apart.
void heldAndFreePort(win32::SimulatedMachine &m) {
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    m.addDeviceFile("\\\\.\\COM1", ERROR_SHARING_VIOLATION);
    m.addDeviceFile("\\\\.\\COM2");
}

const std::string com1Block =
    "1. Port\n   Port = COM1\n   Name = COM1\n   Path = \\\\.\\COM1\n   Desk = \n   USB = 0\n\n";
const std::string com2Text =
    "   Port = COM2\n   Name = COM2\n   Path = \\\\.\\COM2\n   Desk = \n   USB = 0\n\n*** END ***\n";
// NT 4 tells no identity and no driver: every key of them is there, null.
const char noIdentity[] =
    R"("vid":null,"pid":null,"serial_number":null,"manufacturer":null,"product":null,"interface":null,)"
    R"("location":null,"hwid":null,"interface_name":null,"by_id":null,"by_path":null,"bluetooth_address":null,)"
    R"("bluetooth_name":null,"driver":null,"driver_provider":null,"driver_version":null,"driver_date":null})";
const std::string com1Json =
    std::string(R"({"port":"COM1","name":"COM1","path":"\\\\.\\COM1","description":"","usb":false,)") + noIdentity;
const std::string com2Json =
    std::string(R"({"port":"COM2","name":"COM2","path":"\\\\.\\COM2","description":"","usb":false,)") + noIdentity;
// The same, with a status after the identity.
std::string withStatus(const std::string &json, const char *status) {
    return json.substr(0, json.size() - 1) + R"(,"status":")" + status + R"(","holders":[],"access":null,"unseen":null})";
}
const std::string com1Status(const char *status) {
    return "1. Port\n   Port = COM1\n   Name = COM1\n   Path = \\\\.\\COM1\n   Desk = \n   USB = 0\n   Status = " +
           std::string(status) + "\n\n";
}
const std::string com2Status(const char *status) {
    return "   Port = COM2\n   Name = COM2\n   Path = \\\\.\\COM2\n   Desk = \n   USB = 0\n   Status = " +
           std::string(status) + "\n\n*** END ***\n";
}

const std::string watchAlone =
    "vestrel_ports: --watch prints its own lines, as text or with --json; it takes no --verify, --status, --long, "
    "--paths, --stable or --missing\n"
    "Try 'vestrel_ports --help'\n";

const std::string missingAlone =
    "vestrel_ports: --missing reports devices, as text or with --json; it takes no --verify, --status, --long, "
    "--paths or --stable\n"
    "Try 'vestrel_ports --help'\n";

std::string badInterval(const std::string &value) {
    return "vestrel_ports: --interval wants seconds from 0.1 to 86400, such as 5 or 0.5, not \"" + value +
           "\"\nTry 'vestrel_ports --help'\n";
}

const std::string intervalWithoutWatch =
    "vestrel_ports: --interval is the period of --watch, and goes only with it\nTry 'vestrel_ports --help'\n";

const std::string reservedAlone =
    "vestrel_ports: --reserved lists COM numbers, as text or with --json; it takes no other option\n"
    "Try 'vestrel_ports --help'\n";

struct OptionCase {
    const char *name;
    std::vector<const char *> args;
    int exitCode;
    std::string out;  // exact, or the JSON text that it must parse equal to
    bool outIsJson;
    std::string err;
};

const OptionCase optionCases[] = {
    {"NoOptions", {}, 0, com1Block + "2. Port\n" + com2Text, false, ""},
    {"Verify", {"--verify"}, 0, "1. Port\n" + com2Text, false, ""},
    {"Json", {"--json"}, 0, std::string("[") + com1Json + "," + com2Json + "]", true, ""},
    {"JsonVerify", {"--json", "--verify"}, 0, std::string("[") + com2Json + "]", true, ""},
    {"RepeatedOption", {"--verify", "--verify"}, 0, "1. Port\n" + com2Text, false, ""},
    {"Help", {"--help"}, 0, usage, false, ""},
    {"HelpWinsOverReport", {"--json", "--help"}, 0, usage, false, ""},
    {"Version", {"--version"}, 0, "vestrel_ports " VESTREL_VERSION "\n", false, ""},
    {"UnknownOption", {"--bogus"}, 2, "", false, "vestrel_ports: unknown option '--bogus'\nTry 'vestrel_ports --help'\n"},
    {"ShortOption", {"-v"}, 2, "", false, "vestrel_ports: unknown option '-v'\nTry 'vestrel_ports --help'\n"},
    // A run of short options is named by the letter refused, not by the word the parser stopped at.
    {"ShortOptionRun", {"-xy"}, 2, "", false, "vestrel_ports: unknown option '-x'\nTry 'vestrel_ports --help'\n"},
    {"ShortOptionRunAfterLong", {"--json", "-xy"}, 2, "", false,
     "vestrel_ports: unknown option '-x'\nTry 'vestrel_ports --help'\n"},
    {"ShortOptionControlCharacter", {"-\x1b"}, 2, "", false,
     "vestrel_ports: unknown option '-\\x1b'\nTry 'vestrel_ports --help'\n"},
    {"ShortHelp", {"-h"}, 0, usage, false, ""},
    {"ShortHelpInARun", {"--json", "-hh"}, 0, usage, false, ""},
    {"AmbiguousPrefix", {"--ver"}, 2, "", false,
     "vestrel_ports: option '--ver' is ambiguous: it could be --verify or --version\nTry 'vestrel_ports --help'\n"},
    {"AmbiguousPrefixOfThree", {"--s=1"}, 2, "", false,
     "vestrel_ports: option '--s' is ambiguous: it could be --status, --serial or --stable\nTry 'vestrel_ports --help'\n"},
    {"UniquePrefix", {"--jso"}, 0, std::string("[") + com1Json + "," + com2Json + "]", true, ""},
    {"PrefixWithValueItTakesNone", {"--jso=yes"}, 2, "", false,
     "vestrel_ports: --json takes no value, as in '--jso=yes'\nTry 'vestrel_ports --help'\n"},
    {"PrefixWantsAValue", {"--watch", "--inter"}, 2, "", false,
     "vestrel_ports: --interval wants a value\nTry 'vestrel_ports --help'\n"},
    // Each output counts once, however often it is given, and two of them are still two.
    {"RepeatedOutputAndAnother", {"--json", "--json", "--long"}, 2, "", false,
     "vestrel_ports: --json, --long and --paths each choose the output: give one\nTry 'vestrel_ports --help'\n"},
    // The first fault is the one named.
    {"FirstOfTwoFaults", {"--vid", "xyz", "--pid", "abc"}, 2, "", false,
     "vestrel_ports: --vid wants a USB id of 1 to 4 hex digits, such as 0403, not \"xyz\"\nTry 'vestrel_ports --help'\n"},
    {"StrayArgument", {"COM3"}, 2, "", false, "vestrel_ports: unexpected 'COM3': the command takes options only\nTry 'vestrel_ports --help'\n"},
    {"EmptyArgument", {""}, 2, "", false, "vestrel_ports: unexpected '': the command takes options only\nTry 'vestrel_ports --help'\n"},
    {"UnknownAfterHelp", {"--help", "--bogus"}, 2, "", false, "vestrel_ports: unknown option '--bogus'\nTry 'vestrel_ports --help'\n"},
    {"OptionWithValue", {"--json=yes"}, 2, "", false, "vestrel_ports: --json takes no value, as in '--json=yes'\nTry 'vestrel_ports --help'\n"},
    {"ValueMissing", {"--vid"}, 2, "", false, "vestrel_ports: --vid wants a value\nTry 'vestrel_ports --help'\n"},
    {"StrayEscaped", {"\x1b]0;x\x07"}, 2, "", false, "vestrel_ports: unexpected '\\x1b]0;x\\x07': the command takes options only\nTry 'vestrel_ports --help'\n"},
    {"RepeatedOutput", {"--json", "--json"}, 0, std::string("[") + com1Json + "," + com2Json + "]", true, ""},
    {"StatusPaths", {"--status", "--paths"}, 2, "", false, "vestrel_ports: --status shows in the report or in JSON, which --paths leaves out: give one of them\nTry 'vestrel_ports --help'\n"},
    {"StableWithoutPaths", {"--stable"}, 2, "", false, "vestrel_ports: --stable chooses the paths of --paths, and goes only with it\nTry 'vestrel_ports --help'\n"},
    {"PathsStableWithoutNames", {"--paths", "--stable"}, 0, "\\\\.\\COM1\n\\\\.\\COM2\n", false, ""},
    {"MissingWithLong", {"--missing", "--long"}, 2, "", false, missingAlone},
    {"MissingWithVerify", {"--verify", "--missing"}, 2, "", false, missingAlone},
    {"MissingNothing", {"--missing"}, 0, "No missing devices found.\n", false, ""},
    {"MissingNothingJson", {"--missing", "--json", "--usb"}, 0, "[]", true, ""},
    {"WatchMissing", {"--watch", "--missing"}, 2, "", false, watchAlone},
    // No ComDB: nothing reserved.
    {"ReservedNone", {"--reserved"}, 0, "No reserved COM numbers found.\n", false, ""},
    {"ReservedNoneJson", {"--reserved", "--json"}, 0, "[]", true, ""},
    {"ReservedWithAFilter", {"--reserved", "--usb"}, 2, "", false, reservedAlone},
    {"ReservedStatus", {"--status", "--reserved"}, 2, "", false, reservedAlone},
    {"ReservedLong", {"--reserved", "--long"}, 2, "", false, reservedAlone},
    // Unverified, NT 4 tells nothing of a port's status; verified, a port that
    // does not open stays, busy, while --verify alone drops it.
    {"Status", {"--status"}, 0, com1Status("unknown") + "2. Port\n" + com2Status("unknown"), false, ""},
    {"StatusVerify", {"--verify", "--status"}, 0, com1Status("busy") + "2. Port\n" + com2Status("free"), false, ""},
    {"StatusVerifyJson", {"--status", "--json", "--verify"}, 0,
     "[" + withStatus(com1Json, "busy") + "," + withStatus(com2Json, "free") + "]", true, ""},
    {"StatusVerifyFiltered", {"--status", "--verify", "--match", "com1"}, 0, com1Status("busy") + "*** END ***\n",
     false, ""},
    {"Paths", {"--paths"}, 0, "\\\\.\\COM1\n\\\\.\\COM2\n", false, ""},
    {"PathsVerify", {"--verify", "--paths"}, 0, "\\\\.\\COM2\n", false, ""},
    {"TwoOutputs", {"--json", "--paths"}, 2, "", false,
     "vestrel_ports: --json, --long and --paths each choose the output: give one\nTry 'vestrel_ports --help'\n"},
    // NT 4 knows no USB: a filter passes no port, and says so with status 1.
    {"FilterPassesNone", {"--usb"}, 1, "No Ports found!\n", false, ""},
    {"FilterPassesNoneJson", {"--json", "--vid", "0403"}, 1, "[]", true, ""},
    {"FilterPassesNonePaths", {"--paths", "--match", "usb"}, 1, "", false, ""},
    {"MatchPasses", {"--paths", "--match", "com2"}, 0, "\\\\.\\COM2\n", false, ""},
    {"BadVendorId", {"--vid", "xyz"}, 2, "", false,
     "vestrel_ports: --vid wants a USB id of 1 to 4 hex digits, such as 0403, not \"xyz\"\nTry 'vestrel_ports --help'\n"},
    {"VendorIdTooLong", {"--pid=60010"}, 2, "", false,
     "vestrel_ports: --pid wants a USB id of 1 to 4 hex digits, such as 0403, not \"60010\"\nTry 'vestrel_ports --help'\n"},
    {"BadValueEscaped", {"--vid", "\x1b[2J"}, 2, "", false,
     "vestrel_ports: --vid wants a USB id of 1 to 4 hex digits, such as 0403, not \"\\x1b[2J\"\nTry 'vestrel_ports --help'\n"},
    // The watch's command line; a watch that starts runs until it is ended, so these all stop at the parse.
    {"IntervalWithoutWatch", {"--interval", "5"}, 2, "", false, intervalWithoutWatch},
    {"WatchVerify", {"--watch", "--verify"}, 2, "", false, watchAlone},
    {"WatchLong", {"--watch", "--long"}, 2, "", false, watchAlone},
    {"WatchStatus", {"--status", "--watch"}, 2, "", false, watchAlone},
    {"WatchPaths", {"--paths", "--watch", "--usb"}, 2, "", false, watchAlone},
    {"IntervalNotANumber", {"--watch", "--interval", "soon"}, 2, "", false, badInterval("soon")},
    {"IntervalTooShort", {"--watch", "--interval=0.05"}, 2, "", false, badInterval("0.05")},
    {"IntervalTooLong", {"--watch", "--interval", "86400.001"}, 2, "", false, badInterval("86400.001")},
    {"IntervalNegative", {"--watch", "--interval", "-1"}, 2, "", false, badInterval("-1")},
    {"IntervalTwoPoints", {"--watch", "--interval", "1.5.0"}, 2, "", false, badInterval("1.5.0")},
    {"IntervalMissing", {"--watch", "--interval"}, 2, "", false, "vestrel_ports: --interval wants a value\nTry 'vestrel_ports --help'\n"},
    {"IntervalEmpty", {"--watch", "--interval="}, 2, "", false, badInterval("")},
    {"IntervalPlus", {"--watch", "--interval", "+2"}, 2, "", false, badInterval("+2")},
    {"IntervalStartingWithAPoint", {"--watch", "--interval", ".5"}, 2, "", false, badInterval(".5")},
    {"IntervalFinerThanAMillisecond", {"--watch", "--interval", "0.0005"}, 2, "", false, badInterval("0.0005")},
    {"IntervalFinerThanAMillisecondAfterZeros", {"--watch", "--interval", "1.0001000"}, 2, "", false,
     badInterval("1.0001000")},
    {"IntervalTooShortAfterZeros", {"--watch", "--interval", "000.0990"}, 2, "", false, badInterval("000.0990")},
    {"IntervalTooLongAfterZeros", {"--watch", "--interval", "00086400.0010"}, 2, "", false,
     badInterval("00086400.0010")},
    {"IntervalOfManyDigits", {"--watch", "--interval", "99999999999999999999999"}, 2, "", false,
     badInterval("99999999999999999999999")},
    // Accepted values, told by the complaint that follows their parse: --interval goes only with --watch.
    {"IntervalWithTrailingZeros", {"--interval", "0.5000"}, 2, "", false, intervalWithoutWatch},
    {"IntervalWithLeadingZeros", {"--interval", "0000002"}, 2, "", false, intervalWithoutWatch},
    {"IntervalWithZerosBothSides", {"--interval", "00000000000000000000000.100000000000"}, 2, "", false,
     intervalWithoutWatch},
    {"IntervalLongestWithZeros", {"--interval", "086400.000000"}, 2, "", false, intervalWithoutWatch},
    {"IntervalShortest", {"--interval", "0.1"}, 2, "", false, intervalWithoutWatch},
    {"IntervalEndingInAPoint", {"--interval", "1."}, 2, "", false, intervalWithoutWatch},
};

// Test names carry the case's name; this keeps the rest of it out of them.
void PrintTo(const OptionCase &c, std::ostream *out) { *out << c.name; }

class Options : public testing::TestWithParam<OptionCase> {};

TEST_P(Options, ExitCodeAndStreams) {
    const OptionCase &c = GetParam();
    win32::SimulatedMachine machine;
    heldAndFreePort(machine);
    Result result = run(c.args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    if (c.outIsJson)
        EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::parse(c.out)) << result.out;
    else
        EXPECT_EQ(result.out, c.out);
    EXPECT_EQ(result.err, c.err);
}

INSTANTIATE_TEST_SUITE_P(CommandLine, Options, testing::ValuesIn(optionCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(Usage, NamesEveryOption) {
    for (const char *option : {"--verify", "--status", "--json", "--long", "--paths", "--usb", "--vid HEX", "--pid HEX",
                               "--serial TEXT", "--match TEXT", "--watch", "--interval SECONDS", "--missing", "--stable", "--help",
                               "--version", "--udev-rule NAME"})
        EXPECT_NE(usage.find(option), std::string::npos) << option;
}

TEST(Json, NoPortsIsAnEmptyArray) {
    win32::SimulatedMachine machine;
    Result result = run({"--json"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(nlohmann::json::parse(result.out), nlohmann::json::array());
}

TEST(Json, KeysInRecordOrderAndUsbAsBoolean) {
    win32::SimulatedMachine machine;
    machine.interfaces = {fixtures::usbAdapter("COM7", "USB Serial Port (COM7)")};
    nlohmann::ordered_json ports = nlohmann::ordered_json::parse(run({"--json"}).out);
    ASSERT_EQ(ports.size(), 1u);
    EXPECT_EQ(ports[0]["usb"], true);
    EXPECT_EQ(ports[0]["port"], "COM7");
    std::vector<std::string> keys;
    for (auto &item : ports[0].items()) keys.push_back(item.key());
    EXPECT_EQ(keys, (std::vector<std::string>{"port", "name", "path", "description", "usb", "vid", "pid",
                                              "serial_number", "manufacturer", "product", "interface", "location",
                                              "hwid", "interface_name", "by_id", "by_path", "bluetooth_address",
                                              "bluetooth_name", "driver", "driver_provider", "driver_version",
                                              "driver_date"}));
}

// Record text is UTF-8 whatever the locale, in the text report and in JSON
// alike; a byte that is none becomes U+FFFD.
TEST(RecordText, Utf8InEveryLocale) {
    const std::string saved = std::setlocale(LC_CTYPE, nullptr);
    for (const char *locale : {"C", "POSIX", "C.UTF-8"}) {
        SCOPED_TRACE(locale);
        ASSERT_NE(std::setlocale(LC_CTYPE, locale), nullptr);
        win32::SimulatedMachine machine;
        machine.interfaces = {fixtures::usbAdapter("COM3", "M\xC3\xBCller USB-Ger\xC3\xA4t (COM3)"),
                              fixtures::usbAdapter("COM4", "Ger\xE4t (COM4)")};
        Result text = run({});
        Result json = run({"--json"});
        std::setlocale(LC_CTYPE, saved.c_str());
        EXPECT_NE(text.out.find("   Name = M\xC3\xBCller USB-Ger\xC3\xA4t (COM3)\n"), std::string::npos) << text.out;
        EXPECT_NE(text.out.find("   Name = Ger\xEF\xBF\xBDt (COM4)\n"), std::string::npos) << text.out;
        nlohmann::json ports = nlohmann::json::parse(json.out);
        ASSERT_EQ(ports.size(), 2u);
        EXPECT_EQ(ports[0]["name"], "M\xC3\xBCller USB-Ger\xC3\xA4t (COM3)");
        EXPECT_EQ(ports[1]["name"], "Ger\xEF\xBF\xBDt (COM4)");
    }
}

// Neither report passes on a character that steers a terminal: the text shows
// it escaped, JSON as \uXXXX, and JSON still reads back the device's text.
TEST(RecordText, HostileTextReachesNoTerminal) {
    const std::string hostile =
        "\x1B[2J\x1B[H\x1B]52;c;eA==\x07\r\nNo Ports found!\x7F\xC2\x9B\xE2\x80\xAE\xE2\x80\xA8";
    win32::SimulatedMachine machine;
    machine.interfaces = {fixtures::usbAdapter("COM3", hostile)};
    for (const char *option : {"", "--json"}) {
        SCOPED_TRACE(option);
        Result result = run(*option ? std::vector<const char *>{option} : std::vector<const char *>{});
        EXPECT_EQ(result.exitCode, 0);
        for (const char *raw : {"\x1B", "\x07", "\r", "\x7F", "\xC2\x9B", "\xE2\x80\xAE", "\xE2\x80\xA8"})
            EXPECT_EQ(result.out.find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
        if (*option) {
            EXPECT_EQ(nlohmann::json::parse(result.out)[0]["name"], hostile);
        } else {
            EXPECT_NE(result.out.find("\n   Name = \\x1b[2J\\x1b[H\\x1b]52;c;eA==\\x07\\x0d\\x0aNo Ports found!"
                                      "\\x7f\\u009b\\u202e\\u2028\n"),
                      std::string::npos)
                << result.out;
        }
    }
}

// Output that refuses everything, as a full disk or a closed pipe does.
class RefusingOutput final : public TextOutput {
public:
    void write(std::string_view) override {}
    bool flush() override { return false; }
};

TEST(Output, AFailedWriteIsNotSuccess) {
    win32::SimulatedMachine machine;
    heldAndFreePort(machine);
    for (std::vector<const char *> args : {std::vector<const char *>{}, {"--json"}, {"--help"}, {"--version"}}) {
        SCOPED_TRACE(args.empty() ? "report" : args[0]);
        args.insert(args.begin(), "vestrel_ports");
        RefusingOutput out;
        StringOutput err;
        EXPECT_EQ(runPortsCommand(simulated, static_cast<int>(args.size()), args.data(), out, err), 1);
    }
}

}  // namespace

namespace {

// A two-channel FTDI chip, a composite board and a port on the mainboard,
// with what Windows tells of each.
void identifiedPorts(win32::SimulatedMachine &m) {
    win32::ComPortInterface ftdiA = fixtures::usbAdapter("COM3", "USB Serial Port (COM3)");
    ftdiA.devicePath = "\\\\?\\FTDIBUS#VID_0403+PID_6010+FT4ZQ3B3A#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    ftdiA.locationInformation.reset();  // nothing in the record marks the FTDI bus as USB
    ftdiA.identity = {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ3B3A\\0000", "USB\\VID_0403&PID_6010\\FT4ZQ3B3",
                      {"FTDIBUS\\COMPORT&VID_0403&PID_6010"}, "FTDI", std::nullopt, {}};
    win32::ComPortInterface ftdiB = ftdiA;
    ftdiB.devicePath = "\\\\?\\FTDIBUS#VID_0403+PID_6010+FT4ZQ3B3B#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    ftdiB.friendlyName = "USB Serial Port (COM4)";
    ftdiB.deviceKey = win32::portNameKey("COM4");
    ftdiB.identity.instanceId = "FTDIBUS\\VID_0403+PID_6010+FT4ZQ3B3B\\0000";
    win32::ComPortInterface board = fixtures::usbAdapter("COM5", "USB Serial Device (COM5)");
    board.devicePath = "\\\\?\\USB#VID_2341&PID_8036&MI_00#6&2d3f1a1&0&0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    board.description = "USB Serial Device";
    board.identity = {"USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000", "USB\\VID_2341&PID_8036\\85736323838351F0E1F1",
                      {"USB\\VID_2341&PID_8036&REV_0100&MI_00"}, "Microsoft", "Arduino Leonardo",
                      {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USBMI(0)"}};
    win32::ComPortInterface mainboard = fixtures::boardPort("COM1");
    mainboard.identity = {"ACPI\\PNP0501\\1", std::nullopt, {"ACPI\\PNP0501", "*PNP0501"}, "(Standard port types)",
                          std::nullopt, {}};
    m.interfaces = {ftdiA, ftdiB, board, mainboard};
}

TEST(Identity, JsonKeysOfEachKindOfDevice) {
    win32::SimulatedMachine machine;
    identifiedPorts(machine);
    Result result = run({"--json"});
    ASSERT_EQ(result.exitCode, 0);
    nlohmann::json ports = nlohmann::json::parse(result.out);
    ASSERT_EQ(ports.size(), 4u);
    auto identity = [](const nlohmann::json &port) {
        nlohmann::json keys = nlohmann::json::object();
        for (const char *key : {"vid", "pid", "serial_number", "manufacturer", "product", "interface", "location",
                                "hwid"})
            keys[key] = port.at(key);
        return keys;
    };
    EXPECT_EQ(identity(ports[0]), nlohmann::json::parse(R"({"vid":"0403","pid":"6010","serial_number":"FT4ZQ3B3",
        "manufacturer":"FTDI","product":null,"interface":0,"location":null,
        "hwid":"USB VID:PID=0403:6010 SER=FT4ZQ3B3"})"));
    EXPECT_EQ(identity(ports[1])["interface"], 1);
    EXPECT_EQ(identity(ports[1])["serial_number"], "FT4ZQ3B3");
    EXPECT_EQ(identity(ports[2]), nlohmann::json::parse(R"({"vid":"2341","pid":"8036",
        "serial_number":"85736323838351F0E1F1","manufacturer":"Microsoft","product":"Arduino Leonardo",
        "interface":0,"location":"1-1.2:1.0",
        "hwid":"USB VID:PID=2341:8036 SER=85736323838351F0E1F1 LOCATION=1-1.2:1.0"})"));
    EXPECT_EQ(identity(ports[3]), nlohmann::json::parse(R"j({"vid":null,"pid":null,"serial_number":null,
        "manufacturer":"(Standard port types)","product":null,"interface":null,"location":null,
        "hwid":"ACPI\\PNP0501"})j"));
}

TEST(Identity, LongReportPutsTheIdentityInEachBlock) {
    win32::SimulatedMachine machine;
    identifiedPorts(machine);
    machine.interfaces.erase(machine.interfaces.begin(), machine.interfaces.begin() + 2);
    Result result = run({"--long"});
    ASSERT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "1. Port\n   Port = COM5\n   Name = USB Serial Device (COM5)\n"
              "   Path = \\\\?\\USB#VID_2341&PID_8036&MI_00#6&2d3f1a1&0&0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}\n"
              "   Desk = USB Serial Device\n   USB = 1\n"
              "   VID:PID = 2341:8036\n   Serial = 85736323838351F0E1F1\n   Manufacturer = Microsoft\n"
              "   Product = Arduino Leonardo\n   Interface = 0\n   Location = 1-1.2:1.0\n"
              "   HWID = USB VID:PID=2341:8036 SER=85736323838351F0E1F1 LOCATION=1-1.2:1.0\n\n"
              "2. Port\n   Port = COM1\n   Name = Communications Port (COM1)\n"
              "   Path = \\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}\n"
              "   Desk = Communications Port\n   USB = 0\n"
              "   Manufacturer = (Standard port types)\n   HWID = ACPI\\PNP0501\n\n*** END ***\n");
}

// The driver's facts follow the identity's, in JSON and in the long report;
// what its package wrote passes through the one escaping, as device text does.
TEST(Driver, JsonAndLongReportTellItEscaped) {
    win32::SimulatedMachine machine;
    win32::ComPortInterface port = fixtures::usbAdapter("COM7", "USB Serial Port (COM7)");
    port.service = "FTDISER";
    port.driverKey = win32::RegistryKey{};
    port.driverKey->setText("ProviderName", "FT\x1b[2JDI\xe2\x80\xae").setText("DriverVersion", "2.12.36.4");
    port.driverKey->setText("DriverDate", "6-17-2021");
    machine.interfaces = {port, fixtures::boardPort("COM1")};

    nlohmann::ordered_json ports = nlohmann::ordered_json::parse(run({"--json"}).out);
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["driver"], "FTDISER");
    EXPECT_EQ(ports[0]["driver_provider"], "FT\x1b[2JDI\u202e");
    EXPECT_EQ(ports[0]["driver_version"], "2.12.36.4");
    EXPECT_EQ(ports[0]["driver_date"], "2021-06-17");
    for (const char *key : {"driver", "driver_provider", "driver_version", "driver_date"})
        EXPECT_EQ(ports[1][key], nullptr) << key;
    const std::string json = run({"--json"}).out;
    EXPECT_NE(json.find(R"("driver_provider": "FT\u001b[2JDI\u202e")"), std::string::npos) << json;

    const std::string text = run({"--long"}).out;
    EXPECT_NE(text.find("   USB = 1\n   Driver = FTDISER\n"
                        "   Driver Provider = FT\\x1b[2JDI\\u202e\n   Driver Version = 2.12.36.4\n"
                        "   Driver Date = 2021-06-17\n\n2. Port"),
              std::string::npos)
        << text;
    EXPECT_EQ(run({}).out.find("Driver"), std::string::npos);  // the plain report as it was
}

// A port's status lines follow its identity's, verified or not.
TEST(Status, LongReportPutsTheStatusAfterTheIdentity) {
    win32::SimulatedMachine machine;
    identifiedPorts(machine);
    machine.interfaces.erase(machine.interfaces.begin(), machine.interfaces.begin() + 3);
    machine.addDeviceFile(machine.interfaces[0].devicePath, ERROR_ACCESS_DENIED);
    const std::string block = "1. Port\n   Port = COM1\n   Name = Communications Port (COM1)\n"
                              "   Path = \\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}\n"
                              "   Desk = Communications Port\n   USB = 0\n"
                              "   Manufacturer = (Standard port types)\n   HWID = ACPI\\PNP0501\n";
    EXPECT_EQ(run({"--long", "--status"}).out, block + "   Status = unknown\n\n*** END ***\n");
    EXPECT_EQ(run({"--long", "--status", "--verify"}).out, block + "   Status = busy\n\n*** END ***\n");
    EXPECT_EQ(run({"--long", "--verify"}).out, "*** END ***\n");
}

struct FilterCase {
    const char *name;
    std::vector<const char *> args;
    int exitCode;
    std::vector<std::string> ports;  // what --json lists, by port name
};

void PrintTo(const FilterCase &c, std::ostream *out) { *out << c.name; }

class Filters : public testing::TestWithParam<FilterCase> {};

TEST_P(Filters, PassOnlyThePortsThatMeetEveryCondition) {
    const FilterCase &c = GetParam();
    win32::SimulatedMachine machine;
    identifiedPorts(machine);
    std::vector<const char *> args = c.args;
    args.push_back("--json");
    Result result = run(args);
    EXPECT_EQ(result.exitCode, c.exitCode);
    EXPECT_EQ(result.err, "");
    std::vector<std::string> names;
    for (const nlohmann::json &port : nlohmann::json::parse(result.out)) names.push_back(port["port"]);
    EXPECT_EQ(names, c.ports);
}

const FilterCase filterCases[] = {
    {"None", {}, 0, {"COM3", "COM4", "COM5", "COM1"}},
    {"Usb", {"--usb"}, 0, {"COM3", "COM4", "COM5"}},
    // A port whose record says no USB, but whose ids are a USB device's, is one.
    {"UsbByIdentity", {"--usb", "--match", "USB VID:PID=0403"}, 0, {"COM3", "COM4"}},
    {"VendorId", {"--vid", "0403"}, 0, {"COM3", "COM4"}},
    {"VendorIdShortAndUpperCase", {"--vid=0X403"}, 0, {"COM3", "COM4"}},
    {"ProductId", {"--pid", "8036"}, 0, {"COM5"}},
    {"VendorAndProductMustBothHold", {"--vid", "0403", "--pid", "8036"}, 1, {}},
    {"SerialOfBothChannels", {"--serial", "ft4zq3b3"}, 0, {"COM3", "COM4"}},
    {"SerialIsWhole", {"--serial", "FT4ZQ3"}, 1, {}},
    {"SerialOfCompositeParent", {"--serial", "85736323838351F0E1F1"}, 0, {"COM5"}},
    {"MatchProduct", {"--match", "leonardo"}, 0, {"COM5"}},
    {"MatchManufacturer", {"--match", "STANDARD PORT"}, 0, {"COM1"}},
    {"MatchHardwareId", {"--match", "pnp0501"}, 0, {"COM1"}},
    {"MatchUsbHardwareId", {"--match", "VID:PID=0403:6010"}, 0, {"COM3", "COM4"}},
    {"MatchPortName", {"--match", "com4"}, 0, {"COM4"}},
    {"MatchDisplayName", {"--match", "serial device"}, 0, {"COM5"}},
    {"MatchDescription", {"--match", "communications"}, 0, {"COM1"}},
    {"MatchAndUsb", {"--usb", "--match", "port"}, 0, {"COM3", "COM4"}},
    {"MatchNothing", {"--match", "nowhere"}, 1, {}},
};

INSTANTIATE_TEST_SUITE_P(CommandLine, Filters, testing::ValuesIn(filterCases),
                         [](const auto &info) { return std::string(info.param.name); });

// The parser keeps its state between runs; each run starts afresh anyway.
// A device list that cannot be read is no answer: not "No missing devices
// found." with status 0, but why, with status 3, as for the listing.
TEST(Missing, AFailedReadIsAFailedSearch) {
    for (const char *json : {"", "--json"}) {
        SCOPED_TRACE(json);
        win32::SimulatedMachine m;
        m.failError = ERROR_ACCESS_DENIED;
        m.onCall = [&m](std::string_view call) {
            if (call == "SetupDiGetClassDevsA") m.failCall = static_cast<int>(m.calls.size());
        };
        std::vector<const char *> args = {"--missing"};
        if (*json) args.push_back(json);
        Result r = run(args);
        EXPECT_EQ(r.exitCode, 3);
        EXPECT_EQ(r.out, "");
        EXPECT_EQ(r.err, "vestrel_ports: cannot read the device tree (Win32 error 5 from the device setup calls)\n");
    }
}

TEST(Parser, RunsAgainInTheSameProcess) {
    win32::SimulatedMachine machine;
    identifiedPorts(machine);
    EXPECT_EQ(run({"--bogus"}).exitCode, 2);
    // A device interface is opened by its port's name, as Windows programs open ports.
    EXPECT_EQ(run({"--vid", "0403", "--paths"}).out, "\\\\.\\COM3\n\\\\.\\COM4\n");
    EXPECT_EQ(run({"--vid", "xyz"}).exitCode, 2);
    EXPECT_EQ(run({"--pid", "8036", "--paths"}).exitCode, 0);
    EXPECT_EQ(run({"--paths", "--pid"}).exitCode, 2);
    EXPECT_EQ(run({"--serial", "85736323838351F0E1F1", "--paths"}).out, "\\\\.\\COM5\n");
}

// Identity text is device text: hostile, escaped on a terminal, \u in JSON.
TEST(Identity, HostileIdentityTextReachesNoTerminal) {
    win32::SimulatedMachine machine;
    win32::ComPortInterface port = fixtures::usbAdapter("COM3", "USB Serial Port (COM3)");
    port.identity = {"USB\\VID_0403&PID_6001\\A\x1B[2J", std::nullopt, {}, "Evil\r\nCorp\xE2\x80\xAE",
                     "Fake\x07Product", {}};
    machine.interfaces = {port};
    Result text = run({"--long"});
    Result json = run({"--json"});
    for (const std::string &out : {text.out, json.out})
        for (const char *raw : {"\x1B", "\x07", "\r", "\xE2\x80\xAE"})
            EXPECT_EQ(out.find(raw), std::string::npos) << testing::PrintToString(std::string(raw));
    EXPECT_NE(text.out.find("   Manufacturer = Evil\\x0d\\x0aCorp\\u202e\n"), std::string::npos) << text.out;
    EXPECT_NE(text.out.find("   Serial = A\\x1b[2J\n"), std::string::npos) << text.out;
    nlohmann::json ports = nlohmann::json::parse(json.out);
    EXPECT_EQ(ports[0]["manufacturer"], "Evil\r\nCorp\xE2\x80\xAE");
    EXPECT_EQ(ports[0]["product"], "Fake\x07Product");
}

}  // namespace

namespace {

// ComDB as Windows writes it, holding COM1, COM4 and COM27; COM1 runs, an
// unplugged CH340 had COM4, and nothing has COM27.
void reservedNumbers(win32::SimulatedMachine &m) {
    std::string comDb(32, '\0');
    comDb[0] = 0x09;
    comDb[3] = 0x04;
    m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter").values.push_back({"ComDB", comDb, REG_BINARY});
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1");
    win32::InstalledDevice ch340;
    ch340.setupClass = win32::portsClass;
    ch340.instanceId = "USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2";
    ch340.friendlyName = "USB-SERIAL CH340 (COM4) \x1b[2J";
    ch340.deviceKey = win32::portNameKey("COM4");
    ch340.present = false;
    m.devices = {ch340};
}

TEST(Reserved, TextSaysWhatHoldsEachNumberAndHowToFreeIt) {
    win32::SimulatedMachine m;
    reservedNumbers(m);
    Result result = run({"--reserved"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "1. Reserved\n   Port = COM1\n   State = present\n\n"
              "2. Reserved\n   Port = COM4\n   State = absent\n   Name = USB-SERIAL CH340 (COM4) \\x1b[2J\n"
              "   Hwid = USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2\n"
              "   Remedy = to free COM4, uninstall this device in Device Manager (View, Show hidden devices) as an "
              "administrator\n\n"
              "3. Reserved\n   Port = COM27\n   State = stale\n"
              "   Remedy = nothing holds COM27: to free it, give it to a port in that port's Port Settings, Advanced, "
              "or clear its bit in ComDB (HKLM\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter) as an "
              "administrator\n\n*** END ***\n");
    EXPECT_EQ(result.err, "");
}

TEST(Reserved, JsonHasPortStateNameAndHwid) {
    win32::SimulatedMachine m;
    reservedNumbers(m);
    EXPECT_EQ(nlohmann::json::parse(run({"--reserved", "--json"}).out), nlohmann::json::parse(R"([
        {"port": "COM1", "state": "present", "name": null, "hwid": null},
        {"port": "COM4", "state": "absent", "name": "USB-SERIAL CH340 (COM4) \u001b[2J",
         "hwid": "USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2"},
        {"port": "COM27", "state": "stale", "name": null, "hwid": null}])"));
}

TEST(Reserved, ADatabaseThatCannotBeReadIsNoAnswer) {
    win32::SimulatedMachine m;
    reservedNumbers(m);
    m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter").failsToOpen = true;
    Result result = run({"--reserved"});
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vestrel_ports: cannot read the COM Name Arbiter's database (ComDB) or the devices\n");
}

// The holders from the handle table, in the text report and in JSON.
TEST(Status, HoldersAndUnseenProcessesFromTheHandleTable) {
    win32::SimulatedMachine m;
    heldAndFreePort(m);
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1").setText("\\Device\\Serial1", "COM2");
    win32::ProcessHandle port;
    port.value = 8;
    port.objectName = "\\Device\\Serial0";
    m.systemProcesses = std::vector<win32::SystemProcess>{{4, "System", false, {port}},
                                                          {4711, "putty\x1b[2J.exe", true, {port}}};
    // The Windows programs' source, which asks the handle table.
    EnumerationPortSource windows(HolderLookUp::HandleTable);
    auto runOnWindows = [&windows](std::vector<const char *> args) {
        args.insert(args.begin(), "vestrel_ports");
        StringOutput out, err;
        int exitCode = runPortsCommand(windows, static_cast<int>(args.size()), args.data(), out, err);
        return Result{exitCode, out.text, err.text};
    };
    Result text = runOnWindows({"--status"});
    nlohmann::json json = nlohmann::json::parse(runOnWindows({"--status", "--json"}).out);
    EXPECT_EQ(text.out, "1. Port\n   Port = COM1\n   Name = COM1\n   Path = \\\\.\\COM1\n   Desk = \n   USB = 0\n"
                        "   Status = busy\n   Holder = 4711 putty\\x1b[2J.exe\n"
                        "   Unseen = and 1 process this account cannot see: run it as administrator to name it\n\n"
                        "2. Port\n   Port = COM2\n   Name = COM2\n   Path = \\\\.\\COM2\n   Desk = \n   USB = 0\n"
                        "   Status = unknown\n"
                        "   Unseen = 1 process this account cannot see: run it as administrator to name it\n\n"
                        "*** END ***\n");
    EXPECT_EQ(json[0]["holders"], nlohmann::json::parse(R"([{"pid": 4711, "command": "putty\u001b[2J.exe"}])"));
    EXPECT_EQ(json[0]["unseen"], 1);
    EXPECT_EQ(json[1]["status"], "unknown");
}

}  // namespace
