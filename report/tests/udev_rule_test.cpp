// SPDX-License-Identifier: MIT
// The udev rule for one port: matched by serial where the serial tells the
// device apart and can be written as a rule's string, else by the USB port it
// is plugged into; the interface where the device has several; and refused
// where no single USB port is chosen.
#include "udev_rule.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

namespace {

struct Port {
    const char *name;
    int32_t vid;  // -1: not on USB
    int32_t pid;
    std::string serial;
    const char *location;  // the interface, "1-1.2:1.0"
    int32_t interface;
    std::string product = "FT232R USB UART";
};

void copy(char (&field)[128], const std::string &text) {
    std::memset(field, 0, sizeof field);
    std::memcpy(field, text.data(), std::min(text.size(), sizeof field - 1));
}

PortScan scanOf(const std::vector<Port> &ports) {
    PortScan scan;
    for (const Port &port : ports) {
        ComInfo record = {};
        record.bUsbDevice = port.vid >= 0;
        copy(record.szPortName, port.name);
        copy(record.szDevicePath, std::string("/dev/") + port.name);
        ComIdentity identity = unknownIdentity();
        identity.nVendorId = port.vid;
        identity.nProductId = port.pid;
        identity.nInterfaceNumber = port.interface;
        copy(identity.szSerialNumber, port.serial);
        copy(identity.szLocation, port.location);
        copy(identity.szProduct, port.product);
        scan.records.push_back(record);
        scan.identities.push_back(identity);
    }
    scan.counted = static_cast<int32_t>(scan.records.size());
    return scan;
}

const Port ftdi{"ttyUSB0", 0x0403, 0x6001, "A50285BI", "1-1.2:1.0", 0};
const Port otherFtdi{"ttyUSB1", 0x0403, 0x6001, "A50285BI", "1-1.3:1.0", 0};
const Port ft2232a{"ttyUSB2", 0x0403, 0x6010, "FT4ZQ3B3", "1-4:1.0", 0, "Dual RS232-HS"};
const Port ft2232b{"ttyUSB3", 0x0403, 0x6010, "FT4ZQ3B3", "1-4:1.1", 1, "Dual RS232-HS"};
const Port mainboard{"ttyS0", -1, -1, "", "", -1, ""};

const std::string where =
    "# Put this in a file of /etc/udev/rules.d whose name sorts after 60-serial.rules,\n"
    "# such as /etc/udev/rules.d/99-arduino.rules, then apply it:\n"
    "#   sudo udevadm control --reload-rules\n"
    "#   sudo udevadm trigger --subsystem-match=tty\n";

struct RuleCase {
    const char *name;
    std::vector<Port> selected;
    std::vector<Port> others;  // present besides the selected
    std::string rule;          // the last line, or empty when refused
    std::string comment;       // the first line, or the refusal
};

Port withSerial(Port port, std::string serial) {
    port.serial = std::move(serial);
    return port;
}

Port withLocation(Port port, const char *location) {
    port.location = location;
    return port;
}

const std::string byPath = R"(SUBSYSTEM=="tty", KERNELS=="1-1.2", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", )"
                           R"(SYMLINK+="arduino")";
const std::string byPathComment = "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by the USB port it is "
                                  "plugged into (its serial number holds characters a rule cannot).";

const RuleCase ruleCases[] = {
    {"UniqueSerial", {ftdi}, {mainboard},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A50285BI", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by its serial number."},
    // Serials differ only in case: udev compares them as they are.
    {"SerialOfOtherCase", {ftdi}, {withSerial(otherFtdi, "a50285bi")},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A50285BI", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by its serial number."},
    // Another product's device may have the same serial: the rule's ids tell them apart.
    {"SameSerialOtherProduct", {ftdi}, {withSerial(ft2232a, "A50285BI")},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A50285BI", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by its serial number."},
    {"DuplicateSerial", {ftdi}, {otherFtdi}, byPath,
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by the USB port it is plugged into (another "
     "0403:6001 has the same serial number)."},
    {"NoSerial", {withSerial(ftdi, "")}, {}, byPath,
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by the USB port it is plugged into (it has no "
     "serial number)."},
    // Nothing of a serial that a rule's string or pattern would read otherwise goes into the rule.
    {"SerialWithAQuote", {withSerial(ftdi, "A5\"B")}, {}, byPath, byPathComment},
    {"SerialThatWouldAddAKey", {withSerial(ftdi, "A5\",RUN+=\"/bin/sh")}, {}, byPath, byPathComment},
    {"SerialWithABackslash", {withSerial(ftdi, "A5\\")}, {}, byPath, byPathComment},
    {"SerialWithANewline", {withSerial(ftdi, "A5\nRUN+=\"x\"")}, {}, byPath, byPathComment},
    {"SerialWithAnEscape", {withSerial(ftdi, "A5\x1b[2J")}, {}, byPath, byPathComment},
    {"SerialWithADelete", {withSerial(ftdi, "A5\x7f")}, {}, byPath, byPathComment},
    {"SerialNotAscii", {withSerial(ftdi, "A5\xc3\xa9")}, {}, byPath, byPathComment},
    {"SerialWithABadByte", {withSerial(ftdi, "A5\xff")}, {}, byPath, byPathComment},
    {"SerialWithAStar", {withSerial(ftdi, "A5*")}, {}, byPath, byPathComment},
    {"SerialWithABar", {withSerial(ftdi, "A5|B")}, {}, byPath, byPathComment},
    {"SerialWithABracket", {withSerial(ftdi, "A5[0]")}, {}, byPath, byPathComment},
    {"SerialWithADollar", {withSerial(ftdi, "$env{X}")}, {}, byPath, byPathComment},
    {"SerialWithASpace", {withSerial(ftdi, "A5 ")}, {}, byPath, byPathComment},
    {"SerialOfPunctuation", {withSerial(ftdi, "SN-1.2_3:4+5/6#7")}, {},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="SN-1.2_3:4+5/6#7", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by its serial number."},
    // The product is shown escaped: no newline of it ends the comment.
    {"HostileProduct", {Port{"ttyUSB0", 0x0403, 0x6001, "A5", "1-1.2:1.0", 0, "X\nRUN+=\"/bin/sh\"\r"}}, {},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A5", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 X\\x0aRUN+=\"/bin/sh\"\\x0d), by its serial number."},
    // Both channels of one chip share its serial: the interface tells them apart.
    {"SecondInterface", {ft2232b}, {ft2232a},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6010", ATTRS{serial}=="FT4ZQ3B3", )"
     R"(ENV{ID_USB_INTERFACE_NUM}=="01", SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB3 (0403:6010 Dual RS232-HS, interface 1), by its serial number."},
    {"FirstInterface", {ft2232a}, {ft2232b},
     R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6010", ATTRS{serial}=="FT4ZQ3B3", )"
     R"(ENV{ID_USB_INTERFACE_NUM}=="00", SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB2 (0403:6010 Dual RS232-HS, interface 0), by its serial number."},
    // A port on interface 2 is of a device of several interfaces, whichever others have ports.
    {"InterfaceOfModem", {Port{"ttyACM0", 0x1bc7, 0x1201, "", "2-1:1.10", 10, "LE910"}}, {},
     R"(SUBSYSTEM=="tty", KERNELS=="2-1", ATTRS{idVendor}=="1bc7", ATTRS{idProduct}=="1201", )"
     R"(ENV{ID_USB_INTERFACE_NUM}=="0a", SYMLINK+="arduino")",
     "# /dev/arduino for ttyACM0 (1bc7:1201 LE910, interface 10), by the USB port it is plugged into (it has no "
     "serial number)."},
    {"SecondInterfaceWithoutSerial", {withSerial(ft2232b, "")}, {withSerial(ft2232a, "")},
     R"(SUBSYSTEM=="tty", KERNELS=="1-4", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6010", )"
     R"(ENV{ID_USB_INTERFACE_NUM}=="01", SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB3 (0403:6010 Dual RS232-HS, interface 1), by the USB port it is plugged into (it "
     "has no serial number)."},
    {"BehindHubs", {withLocation(withSerial(ftdi, ""), "3-1.4.2.1:1.0")}, {},
     R"(SUBSYSTEM=="tty", KERNELS=="3-1.4.2.1", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", )"
     R"(SYMLINK+="arduino")",
     "# /dev/arduino for ttyUSB0 (0403:6001 FT232R USB UART), by the USB port it is plugged into (it has no "
     "serial number)."},
    // Refusals.
    {"NoPort", {}, {ftdi}, "", "no port to name"},
    {"SeveralPorts", {ftdi, otherFtdi}, {}, "",
     "--udev-rule names one port, and 2 are selected (ttyUSB0, ttyUSB1): choose one with --serial, --vid, --pid "
     "or --match"},
    {"NotOnUsb", {mainboard}, {ftdi}, "", "ttyS0 is not on USB: only a USB port changes its name"},
    {"TwoPortsOfOneInterface", {ftdi}, {withLocation(otherFtdi, "1-1.2:1.0")}, "",
     "ttyUSB0 shares its USB interface 1-1.2:1.0 with ttyUSB1: no rule tells them apart"},
    // A path that is not the kernel's form goes into no rule, whatever it holds.
    {"HostilePathWithoutSerial", {withLocation(withSerial(ftdi, ""), "1-1\"2:1.0")}, {}, "",
     "ttyUSB0: its USB path cannot be written into a rule"},
    {"PathOfPatterns", {withLocation(withSerial(ftdi, ""), "1-*:1.0")}, {}, "",
     "ttyUSB0: its USB path cannot be written into a rule"},
    {"PathWithoutPorts", {withLocation(withSerial(ftdi, ""), "1-:1.0")}, {}, "",
     "ttyUSB0: its USB path cannot be written into a rule"},
    {"InterfaceNotKnown", {Port{"ttyUSB2", 0x0403, 0x6010, "FT4ZQ3B3", "1-4:1.0", -1}}, {ft2232b}, "",
     "ttyUSB2: its USB interface is not known"},
};

void PrintTo(const RuleCase &c, std::ostream *out) { *out << c.name; }

class Rules : public testing::TestWithParam<RuleCase> {};

TEST_P(Rules, MatchWhatTellsThePortApart) {
    const RuleCase &c = GetParam();
    std::vector<Port> all = c.selected;
    all.insert(all.end(), c.others.begin(), c.others.end());
    const UdevRule rule = udevRule("arduino", scanOf(c.selected), scanOf(all));
    if (c.rule.empty()) {
        EXPECT_EQ(rule.text, "");
        EXPECT_EQ(rule.refusal, c.comment);
        EXPECT_EQ(rule.noPort, c.selected.empty());
        return;
    }
    EXPECT_EQ(rule.refusal, "");
    EXPECT_EQ(rule.text, c.comment + "\n" + where + c.rule + "\n");
}

INSTANTIATE_TEST_SUITE_P(UdevRule, Rules, testing::ValuesIn(ruleCases),
                         [](const auto &info) { return std::string(info.param.name); });

// Whatever the device wrote, the text is lines without a control
// character, each a comment or the one rule, which matches by the path.
TEST(UdevRule, DeviceTextNeverBreaksTheRule) {
    for (int byte = 1; byte < 256; ++byte) {  // a NUL ends a record's text
        SCOPED_TRACE(byte);
        const std::string text = "A" + std::string(1, static_cast<char>(byte)) + "\"";
        Port port{"ttyUSB0", 0x0403, 0x6001, text, "1-1.2:1.0", 0, text};
        const UdevRule rule = udevRule("arduino", scanOf({port}), scanOf({port}));
        ASSERT_EQ(rule.refusal, "");
        size_t rules = 0;
        for (size_t at = 0; at < rule.text.size();) {
            const size_t end = rule.text.find('\n', at);
            ASSERT_NE(end, std::string::npos);
            const std::string line = rule.text.substr(at, end - at);
            at = end + 1;
            for (unsigned char c : line) EXPECT_TRUE(c >= ' ' && c != 0x7f) << line;
            if (line.starts_with("#")) continue;
            ++rules;
            EXPECT_EQ(line, byPath);
        }
        EXPECT_EQ(rules, 1u);
    }
}

struct NameCase {
    const char *name;
    std::string linkName;
    bool taken;
};

const NameCase nameCases[] = {
    {"Plain", "arduino", true},
    {"WithPunctuation", "gps-2_back.up+1", true},
    {"LooksLikeATtyButIsNot", "ttyArduino", true},
    {"Digits", "0", true},
    {"Empty", "", false},
    {"Slash", "serial/arduino", false},
    {"Space", "my board", false},
    {"Tab", "my\tboard", false},
    {"Newline", "a\nb", false},
    {"Quote", "a\"b", false},
    {"SingleQuote", "a'b", false},
    {"Backslash", "a\\b", false},
    {"Dollar", "a$b", false},
    {"Percent", "a%k", false},
    {"Star", "ard*", false},
    {"NotAscii", "caf\xc3\xa9", false},
    {"Hidden", ".arduino", false},
    {"Dot", ".", false},
    {"DotDot", "..", false},
    {"UsbSerialName", "ttyUSB0", false},
    {"AcmName", "ttyACM3", false},
    {"UartName", "ttyS0", false},
    {"ArmUartName", "ttyAMA10", false},
    {"ConsoleName", "tty1", false},
    {"RfcommName", "rfcomm0", false},
    {"Longest", std::string(200, 'a'), true},
    {"TooLong", std::string(201, 'a'), false},
};

void PrintTo(const NameCase &c, std::ostream *out) { *out << c.name; }

class LinkNames : public testing::TestWithParam<NameCase> {};

TEST_P(LinkNames, OnlyAPlainNameOfOnesOwn) {
    const NameCase &c = GetParam();
    EXPECT_EQ(!udevLinkNameProblem(c.linkName).has_value(), c.taken);
}

INSTANTIATE_TEST_SUITE_P(UdevRule, LinkNames, testing::ValuesIn(nameCases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
