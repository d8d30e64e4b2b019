#include "ports_command.h"

#include "port_fixtures.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <clocale>
#include <sstream>
#include <streambuf>
#include <string>
#include <vector>

namespace {

const std::string usage = [] {
    std::ostringstream out, err;
    const char *argv[] = {"vestrel_ports", "--help"};
    runPortsCommand(2, argv, out, err);
    return out.str();
}();

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

Result run(std::vector<const char *> args) {
    args.insert(args.begin(), "vestrel_ports");
    std::ostringstream out, err;
    int exitCode = runPortsCommand(static_cast<int>(args.size()), args.data(), out, err);
    return {exitCode, out.str(), err.str()};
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
const char com1Json[] =
    R"({"port":"COM1","name":"COM1","path":"\\\\.\\COM1","description":"","usb":false})";
const char com2Json[] =
    R"({"port":"COM2","name":"COM2","path":"\\\\.\\COM2","description":"","usb":false})";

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
    {"UnknownOption", {"--bogus"}, 2, "", false, usage},
    {"ShortOption", {"-v"}, 2, "", false, usage},
    {"StrayArgument", {"COM3"}, 2, "", false, usage},
    {"EmptyArgument", {""}, 2, "", false, usage},
    {"UnknownAfterHelp", {"--help", "--bogus"}, 2, "", false, usage},
    {"OptionWithValue", {"--json=yes"}, 2, "", false, usage},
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
    for (const char *option : {"--verify", "--json", "--help", "--version"})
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
    EXPECT_EQ(keys, (std::vector<std::string>{"port", "name", "path", "description", "usb"}));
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

// A stream that refuses everything, as a full disk or a closed pipe does.
class RefusingBuffer : public std::streambuf {
protected:
    int_type overflow(int_type) override { return traits_type::eof(); }
};

TEST(Output, AFailedWriteIsNotSuccess) {
    win32::SimulatedMachine machine;
    heldAndFreePort(machine);
    for (std::vector<const char *> args : {std::vector<const char *>{}, {"--json"}, {"--help"}, {"--version"}}) {
        SCOPED_TRACE(args.empty() ? "report" : args[0]);
        args.insert(args.begin(), "vestrel_ports");
        RefusingBuffer refusing;
        std::ostream out(&refusing);
        std::ostringstream err;
        EXPECT_EQ(runPortsCommand(static_cast<int>(args.size()), args.data(), out, err), 1);
    }
}

}  // namespace
