// SPDX-License-Identifier: MIT
#include "enumeration_scan.h"
#include "port_identity.h"
#include "port_report.h"

#include "port_fixtures.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

namespace {

using Lines = std::vector<std::string>;

struct ReportCase {
    const char *name;
    std::function<void(win32::SimulatedMachine &)> build;
    int32_t verify;
    Lines expected;
};

const std::string longText(127, 'x');

const ReportCase reportCases[] = {
    {"NoPorts", [](win32::SimulatedMachine &) {}, 0, {"No Ports found!"}},
    {"GoneBeforeFilling",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::boardPort("COM1"), fixtures::boardPort("COM2")};
         fixtures::vanishBeforeFilling(m);
     },
     0,
     {"*** END ***"}},
    {"Nt4SinglePort",
     [](win32::SimulatedMachine &m) {
         m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
         m.addDeviceFile("\\\\.\\COM1");
     },
     0,
     {"1. Port", "   Port = COM1", "   Name = COM1", "   Path = \\\\.\\COM1", "   Desk = ", "   USB = 0", "",
      "*** END ***"}},
    {"UsbAdapterAfterBoardPort",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM7", "USB Serial Port (COM7)")};
     },
     0,
     {"1. Port", "   Port = COM1", "   Name = Communications Port (COM1)",
      "   Path = \\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "   Desk = Communications Port",
      "   USB = 0", "", "2. Port", "   Port = COM7", "   Name = USB Serial Port (COM7)",
      "   Path = \\\\?\\usb#vid_0403&pid_6001#a1b2c3#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
      "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}},
    // Fields of 127 characters give lines of 137, and none is cut.
    {"LongestFields",
     [](win32::SimulatedMachine &m) {
         win32::ComPortInterface port;
         port.devicePath = longText;
         port.friendlyName = longText;
         port.description = longText;
         // Stored without its NUL, the only way 127 bytes fit the 127-byte read.
         port.deviceKey = win32::RegistryKey{};
         port.deviceKey->setBytes("PortName", longText);
         m.interfaces = {port};
     },
     0,
     {"1. Port", "   Port = " + longText, "   Name = " + longText, "   Path = " + longText,
      "   Desk = " + longText, "   USB = 0", "", "*** END ***"}},
    // Record text is UTF-8, and a byte that is none becomes U+FFFD.
    {"TextDecodedAsUtf8",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::usbAdapter("COM3", "M\xC3\xBCller Ger\xE4t (COM3)")};
     },
     0,
     {"1. Port", "   Port = COM3", "   Name = M\xC3\xBCller Ger\xEF\xBF\xBDt (COM3)",
      "   Path = \\\\?\\usb#vid_0403&pid_6001#a1b2c3#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
      "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}},
    // Text that would clear the screen, forge lines or reverse itself is shown
    // escaped, in every field; each record stays seven lines.
    {"HostileTextEscaped",
     [](win32::SimulatedMachine &m) {
         win32::ComPortInterface port = fixtures::usbAdapter("COM\x1B[2J", "\x1B[2J\x1B[HNo Ports found!");
         port.devicePath = "\\\\?\\usb\xE2\x80\xA8   Desk = Genuine FTDI";
         port.description = "Serial\r\n   USB = 0\xE2\x80\xAE" "IDTF\xC2\x9B";
         m.interfaces = {port};
     },
     0,
     {"1. Port", "   Port = COM\\x1b[2J", "   Name = \\x1b[2J\\x1b[HNo Ports found!",
      "   Path = \\\\?\\usb\\u2028   Desk = Genuine FTDI", "   Desk = Serial\\x0d\\x0a   USB = 0\\u202eIDTF\\u009b",
      "   USB = 1", "", "*** END ***"}},
    // Verification drops the NT 4 port that another program holds.
    {"VerifyDropsHeldPort",
     [](win32::SimulatedMachine &m) {
         m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
         m.addDeviceFile("\\\\.\\COM1", ERROR_SHARING_VIOLATION);
         m.addDeviceFile("\\\\.\\COM2");
     },
     1,
     {"1. Port", "   Port = COM2", "   Name = COM2", "   Path = \\\\.\\COM2", "   Desk = ", "   USB = 0", "",
      "*** END ***"}},
    {"WithoutVerifyHeldPortStays",
     [](win32::SimulatedMachine &m) {
         m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
         m.addDeviceFile("\\\\.\\COM1", ERROR_SHARING_VIOLATION);
     },
     0,
     {"1. Port", "   Port = COM1", "   Name = COM1", "   Path = \\\\.\\COM1", "   Desk = ", "   USB = 0", "",
      "*** END ***"}},
};

// Test names carry the case's name; this keeps the rest of it out of them.
void PrintTo(const ReportCase &c, std::ostream *out) { *out << c.name; }

class ReportLines : public testing::TestWithParam<ReportCase> {};

TEST_P(ReportLines, ListsTheScan) {
    win32::SimulatedMachine machine;
    GetParam().build(machine);
    EXPECT_EQ(reportLines(scanPorts(GetParam().verify)), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(Machines, ReportLines, testing::ValuesIn(reportCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(ScanPorts, CountsThenFillsThatMany) {
    win32::SimulatedMachine machine;
    machine.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM4", "USB Serial Port (COM4)")};
    PortScan scan = scanPorts(0);
    EXPECT_EQ(scan.counted, 2);
    ASSERT_EQ(scan.records.size(), 2u);
    EXPECT_STREQ(scan.records[1].szPortName, "COM4");
    EXPECT_EQ(scan.records[1].bUsbDevice, 1);
    EXPECT_EQ(machine.callsTo("SetupDiGetClassDevsA"), 2);
}

TEST(ScanPorts, NoFillingCallWhenNothingWasCounted) {
    win32::SimulatedMachine machine;
    PortScan scan = scanPorts(0);
    EXPECT_EQ(scan.counted, 0);
    EXPECT_TRUE(scan.records.empty());
    EXPECT_EQ(machine.callsTo("SetupDiGetClassDevsA"), 1);
}

// The command line's one walk reports what the window's two walks report,
// on every machine that stays as it is between them.
TEST_P(ReportLines, OneWalkListsTheSame) {
    if (std::string(GetParam().name) == "GoneBeforeFilling") GTEST_SKIP() << "one walk meets no second machine";
    win32::SimulatedMachine machine;
    GetParam().build(machine);
    EXPECT_EQ(reportLines(scanPortsInOneWalk(GetParam().verify)), GetParam().expected);
    EXPECT_LE(machine.callsTo("SetupDiGetClassDevsA"), 1);
}

TEST(ScanPortsInOneWalk, KeepsIdentitiesAndOpenErrorsWithTheirRecords) {
    win32::SimulatedMachine machine;
    machine.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM4", "USB Serial Port (COM4)"),
                          fixtures::usbAdapter("COM5", "USB Serial Port (COM5)")};
    machine.interfaces[1].identity.instanceId = "USB\\VID_0403&PID_6001\\FOUR";
    machine.interfaces[2].identity.instanceId = "USB\\VID_0403&PID_6001\\FIVE";
    machine.interfaces[2].devicePath += "#5";
    machine.addDeviceFile(machine.interfaces[0].devicePath, ERROR_SHARING_VIOLATION);
    machine.addDeviceFile(machine.interfaces[2].devicePath);

    PortScan verified = scanPortsInOneWalk(1, true);
    EXPECT_EQ(verified.counted, 3);
    ASSERT_EQ(verified.records.size(), 1u);
    ASSERT_EQ(verified.identities.size(), 1u);
    EXPECT_STREQ(verified.records[0].szPortName, "COM5");
    EXPECT_STREQ(verified.identities[0].szSerialNumber, "FIVE");
    EXPECT_TRUE(verified.openErrors.empty());

    PortScan kept = scanPortsInOneWalk(1, true, true);
    ASSERT_EQ(kept.records.size(), 3u);
    EXPECT_EQ(kept.openErrors, (std::vector<uint32_t>{ERROR_SHARING_VIOLATION, ERROR_FILE_NOT_FOUND, ERROR_SUCCESS}));
    EXPECT_STREQ(kept.identities[1].szSerialNumber, "FOUR");
    EXPECT_EQ(machine.callsTo("SetupDiGetClassDevsA"), 2);
}

TEST(ScanPortsInOneWalk, MoreThanItsRoomCountsAndFillsAfterAll) {
    win32::SimulatedMachine machine;
    for (int i = 0; i < 4097; ++i) machine.interfaces.push_back(fixtures::boardPort("COM" + std::to_string(i)));
    PortScan scan = scanPortsInOneWalk(0);
    EXPECT_EQ(scan.counted, 4097);
    ASSERT_EQ(scan.records.size(), 4097u);
    EXPECT_STREQ(scan.records[4096].szPortName, "COM4096");
    EXPECT_EQ(machine.callsTo("SetupDiGetClassDevsA"), 3);
}

// The same bytes read as the same text, whichever way they came: the record's
// description, or the bus-reported product served as UTF-16.
TEST(PortJson, DescriptionAndProductOfTheSameBytesAreTheSameText) {
    win32::SimulatedMachine machine;
    const std::string bytes = "Ger\xE4t \xF0\x9F \xE0\x80\xAF \xC3\xA4 \xED\xA0\x80";
    win32::ComPortInterface port = fixtures::usbAdapter("COM3", "USB Serial Port (COM3)");
    port.description = bytes;
    port.identity.busReportedDescription = bytes;
    machine.interfaces = {port};
    PortScan scan = scanPortsInOneWalk(0, true);
    ASSERT_EQ(scan.records.size(), 1u);
    ASSERT_EQ(scan.identities.size(), 1u);
    const std::string json = portJson(scan.records[0], scan.identities[0]).compact();
    const std::string description = json.substr(json.find("\"description\":") + 14);
    const std::string product = json.substr(json.find("\"product\":") + 10);
    EXPECT_EQ(description.substr(0, description.find(',')), product.substr(0, product.find(','))) << json;
}

// The long report shows what else a port is known by, where known, escaped.
TEST(ReportLines, LongReportShowsTheNamesAfterTheIdentity) {
    PortScan scan;
    scan.counted = 2;
    scan.records.resize(2);
    std::strcpy(scan.records[0].szPortName, "COM3");
    std::strcpy(scan.records[1].szPortName, "COM4");
    scan.identities = {unknownIdentity(), unknownIdentity()};
    scan.names.resize(2);
    scan.names[0].interfaceName = "UART\x1b[2J Port";
    scan.names[0].byId = "/dev/serial/by-id/usb-FTDI-if00";
    scan.names[0].byPath = "/dev/serial/by-path/pci-0:1";
    scan.names[0].bluetoothAddress = "98:d3:31:fc:12:34";
    scan.names[0].bluetoothName = "HC-05";
    scan.names[1].bluetoothIncoming = true;
    scan.names[1].bluetoothAddress = "00:00:00:00:00:00";  // never shown for an incoming port
    const std::vector<std::string> lines = reportLines(scan, true);
    const std::vector<std::string> first(lines.begin() + 6, lines.begin() + 10);
    EXPECT_EQ(first, (std::vector<std::string>{"   Interface Name = UART\\x1b[2J Port",
                                               "   By-id = /dev/serial/by-id/usb-FTDI-if00",
                                               "   By-path = /dev/serial/by-path/pci-0:1",
                                               "   Bluetooth = 98:d3:31:fc:12:34 HC-05"}));
    EXPECT_NE(std::find(lines.begin(), lines.end(), "   Bluetooth = incoming"), lines.end());
    // The short report has none of them.
    for (const std::string &line : reportLines(scan)) EXPECT_EQ(line.find("By-id"), std::string::npos);
    JsonObject json;
    addNamesJson(json, scan.names[1]);
    EXPECT_EQ(json.compact(), R"({"interface_name":null,"by_id":null,"by_path":null,"bluetooth_address":null,)"
                              R"("bluetooth_name":null})");
}

}  // namespace
