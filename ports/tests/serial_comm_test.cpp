// SPDX-License-Identifier: MIT
// The ports that SERIALCOMM names beside the device-interface walk, on
// Windows 2000 and later: after the walk's, in the order of their numbers,
// each once, described by the Ports or Modem device whose port it is, or by
// SERIALCOMM alone.
#include "ComIdentity.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using win32::ComPortInterface;
using win32::InstalledDevice;
using win32::SimulatedMachine;

namespace {

const char serialComm[] = "HARDWARE\\DEVICEMAP\\SERIALCOMM";
const std::string acpiPath = "\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::string usbPath = "\\\\?\\USB#VID_0000&PID_0000#FAKE0002#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

ComPortInterface port(std::string path, std::string portName, std::string friendly, std::string description) {
    return {std::move(path), std::move(friendly), std::move(description), std::nullopt, win32::portNameKey(portName)};
}

// As a serial driver writes it when its device starts.
void runs(SimulatedMachine &m, const std::string &deviceName, const std::string &portName) {
    m.registry.key(serialComm).setText(deviceName, portName);
}

// A device of a setup class whose hardware key names its port.
InstalledDevice classDevice(const GUID &setupClass, std::string instanceId, std::string portName,
                          std::optional<std::string> friendly, std::optional<std::string> description) {
    InstalledDevice device;
    device.instanceId = std::move(instanceId);
    device.setupClass = setupClass;
    device.friendlyName = std::move(friendly);
    device.description = std::move(description);
    device.deviceKey = win32::portNameKey(portName);
    return device;
}

struct Expected {
    std::string port, name, path, description;
    int32_t usb;
};

void expectRecord(const ComInfo &r, const Expected &e) {
    SCOPED_TRACE(e.port);
    EXPECT_STREQ(r.szPortName, e.port.c_str());
    EXPECT_STREQ(r.szFriendlyName, e.name.c_str());
    EXPECT_STREQ(r.szDevicePath, e.path.c_str());
    EXPECT_STREQ(r.szDescription, e.description.c_str());
    EXPECT_EQ(r.bUsbDevice, e.usb);
    expectWellFormed(r);
}

// A fresh Wine prefix: COM1 runs, and no device of any class claims it.
TEST(SerialComm, APortNoDeviceClaimsIsNamedAfterItselfAndSerialCommsDevice) {
    SimulatedMachine m;
    runs(m, "\\Device\\Serial0", "COM1");

    Scan s = scan();

    EXPECT_EQ(s.counted, 1);
    ASSERT_EQ(s.records.size(), 1u);
    expectRecord(s.records[0], {"COM1", "COM1", "\\\\.\\COM1", "\\Device\\Serial0", 0});
    expectNothingOpen();
}

TEST(SerialComm, PortsComeAfterTheWalksInTheOrderOfTheirNumbersEachOnce) {
    SimulatedMachine m;
    m.interfaces = {port(usbPath, "COM4", "USB Device (COM4)", "USB Device"),
                    port(acpiPath, "COM3", "Communications Port (COM3)", "Communications Port")};
    runs(m, "\\Device\\Serial10", "COM10");
    runs(m, "\\Device\\Serial0", "COM3");  // the walk's own
    runs(m, "\\Device\\VCP0", "com4");     // the walk's own, in another letter case
    runs(m, "\\Device\\Serial2", "COM2");
    runs(m, "\\Device\\Serial1", "COM1");
    runs(m, "\\Device\\Stale2", "COM2");  // named twice

    Scan s = scan();

    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM4", "COM3", "COM1", "COM2", "COM10"}));
    EXPECT_GE(s.counted, 5);
    expectRecord(s.records[2], {"COM1", "COM1", "\\\\.\\COM1", "\\Device\\Serial1", 0});
    expectRecord(s.records[3], {"COM2", "COM2", "\\\\.\\COM2", "\\Device\\Serial2", 0});
    expectRecord(s.records[4], {"COM10", "COM10", "\\\\.\\COM10", "\\Device\\Serial10", 0});
    expectNothingOpen();
}

// Where every port SERIALCOMM names has its interface, as on most machines,
// the records are those of the walk alone, byte for byte.
TEST(SerialComm, WhereTheWalkGivesEveryPortNothingChanges) {
    auto build = [](SimulatedMachine &m) {
        m.interfaces = {port(usbPath, "COM4", "USB Device (COM4)", "USB Device"),
                        port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};
        m.devices = {classDevice(win32::portsClass, "ACPI\\PNP0501\\1", "COM1", "Communications Port (COM1)",
                                 "Communications Port")};
    };
    std::vector<ComInfo> without(4), with(4);
    {
        SimulatedMachine m;
        build(m);
        ASSERT_EQ(ComEnumPorts(without.data(), 4, 0), 2);
    }
    SimulatedMachine m;
    build(m);
    runs(m, "\\Device\\Serial0", "COM1");
    runs(m, "\\Device\\VCP0", "COM4");
    m.calls.clear();
    ASSERT_EQ(ComEnumPorts(with.data(), 4, 0), 2);

    EXPECT_EQ(std::memcmp(with.data(), without.data(), sizeof(ComInfo) * 4), 0);
    // One key's read more than the walk: no device set of a class is asked for.
    EXPECT_EQ(m.callsTo("RegOpenKeyExA"), 1);
    EXPECT_EQ(m.callsTo("RegEnumValueA"), 3);
    EXPECT_EQ(m.callsTo("SetupDiGetClassDevsA"), 1);
    EXPECT_EQ(m.callsTo("SetupDiEnumDeviceInfo"), 0);
    expectNothingOpen();
}

TEST(SerialComm, NoKeyIsNoPort) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};
    Scan s = scan();
    EXPECT_EQ(s.counted, 1);
    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1"}));
    m.registry.key(serialComm);  // there, and empty
    EXPECT_EQ(portNames(scan()), (std::vector<std::string>{"COM1"}));
    expectNothingOpen();
}

// The device whose "PortName" it is describes the port: a virtual port's,
// or a USB modem's, which has no COM-port interface.
struct ClaimCase {
    const char *name;
    GUID setupClass;
    std::string instanceId;
    std::optional<std::string> friendly, description, location;
    Expected expected;
};

class Claims : public testing::TestWithParam<ClaimCase> {};

TEST_P(Claims, TellTheDevicesNamesAndUsbFlag) {
    const ClaimCase &c = GetParam();
    SimulatedMachine m;
    runs(m, "\\Device\\Fake0", "COM5");
    InstalledDevice device = classDevice(c.setupClass, c.instanceId, "COM5", c.friendly, c.description);
    device.locationInformation = c.location;
    // Before it, a device naming COM5 of no serial class, and a device of
    // the same class with another port.
    m.devices = {classDevice(GUID{}, "ROOT\\OTHER\\0000", "COM5", "Not a port", "Not a port"),
                 classDevice(c.setupClass, "ROOT\\PORTS\\0001", "COM6", "Other (COM6)", "Other"), device};
    m.devices.front().setupClass.reset();

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    expectRecord(s.records[0], c.expected);
    expectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Claims,
    testing::Values(
        ClaimCase{"virtualPort", win32::portsClass, "ROOT\\VESTREL_VIRTUAL\\0000", "Virtual Port (COM5)",
                  "Virtual serial port", std::nullopt,
                  {"COM5", "Virtual Port (COM5)", "\\\\.\\COM5", "Virtual serial port", 0}},
        ClaimCase{"usbModem", win32::modemClass, "USB\\VID_0000&PID_0003&MI_01\\6&FAKE&0&0001", "Fake USB Modem",
                  "Fake USB Modem", std::nullopt, {"COM5", "Fake USB Modem", "\\\\.\\COM5", "Fake USB Modem", 1}},
        ClaimCase{"usbByLocation", win32::modemClass, "ROOT\\MODEM\\0000", "Fake Modem", "Fake Modem",
                  "USB 1-1.4", {"COM5", "Fake Modem", "\\\\.\\COM5", "Fake Modem", 1}},
        ClaimCase{"usbLettersInLowerCase", win32::portsClass, "ROOT\\PORTS\\0002", "Port (COM5)", "Port",
                  "usb, lower case", {"COM5", "Port (COM5)", "\\\\.\\COM5", "Port", 0}},
        // Without its own texts, the port's name and SERIALCOMM's device stand in.
        ClaimCase{"withoutNames", win32::portsClass, "ROOT\\PORTS\\0003", std::nullopt, std::nullopt, std::nullopt,
                  {"COM5", "COM5", "\\\\.\\COM5", "\\Device\\Fake0", 0}}),
    [](const testing::TestParamInfo<ClaimCase> &info) { return std::string(info.param.name); });

TEST(SerialComm, AClaimedPortHasItsDevicesIdentity) {
    SimulatedMachine m;
    runs(m, "\\Device\\USBSER000", "COM7");
    InstalledDevice modem = classDevice(win32::modemClass, "USB\\VID_1234&PID_5678\\FAKESERIAL7", "COM7",
                                      "Fake Phone Modem", "Fake Phone Modem");
    modem.hardwareIds = {"USB\\VID_1234&PID_5678&REV_0100", "USB\\VID_1234&PID_5678"};
    modem.manufacturer = "Fake Phones";
    m.devices = {modem};
    ComInfo records[2];
    ComIdentity identities[2];

    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 2, 0), 1);

    EXPECT_EQ(identities[0].nVendorId, 0x1234);
    EXPECT_EQ(identities[0].nProductId, 0x5678);
    EXPECT_STREQ(identities[0].szSerialNumber, "FAKESERIAL7");
    EXPECT_STREQ(identities[0].szManufacturer, "Fake Phones");
    EXPECT_STREQ(identities[0].szHardwareId, "USB\\VID_1234&PID_5678&REV_0100");
    expectNothingOpen();
}

TEST(SerialComm, AnUnclaimedPortHasAnUnknownIdentity) {
    SimulatedMachine m;
    runs(m, "\\Device\\Serial0", "COM1");
    ComInfo records[1];
    ComIdentity identities[1];
    std::memset(identities, 0x5A, sizeof identities);

    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);

    EXPECT_EQ(identities[0].nVendorId, -1);
    EXPECT_EQ(identities[0].nProductId, -1);
    EXPECT_EQ(identities[0].nInterfaceNumber, -1);
    EXPECT_STREQ(identities[0].szSerialNumber, "");
    EXPECT_STREQ(identities[0].szHardwareId, "");
}

// Which device runs the port: where the device node's status answers, one
// that is not started does not, and the port is SERIALCOMM's alone. Wine's
// status call writes nothing, and then SERIALCOMM's word stands.
struct StatusCase {
    const char *name;
    DWORD status;
    bool unwritten;
    bool claimed;
};

class Presence : public testing::TestWithParam<StatusCase> {};

TEST_P(Presence, IsDecidedByTheStatusWhereItAnswers) {
    const StatusCase &c = GetParam();
    SimulatedMachine m;
    runs(m, "\\Device\\VCP3", "COM9");
    InstalledDevice device = classDevice(win32::portsClass, "ROOT\\PORTS\\0009", "COM9", "Port (COM9)", "Port");
    device.status = c.status;
    device.problem = c.status & DN_HAS_PROBLEM ? CM_PROB_DISABLED : 0;
    device.statusUnwritten = c.unwritten;
    m.devices = {device};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    if (c.claimed)
        expectRecord(s.records[0], {"COM9", "Port (COM9)", "\\\\.\\COM9", "Port", 0});
    else
        expectRecord(s.records[0], {"COM9", "COM9", "\\\\.\\COM9", "\\Device\\VCP3", 0});
}

INSTANTIATE_TEST_SUITE_P(Table, Presence,
                         testing::Values(StatusCase{"started", DN_DRIVER_LOADED | DN_STARTED, false, true},
                                         StatusCase{"disabled", DN_HAS_PROBLEM, false, false},
                                         StatusCase{"loadedNotStarted", DN_DRIVER_LOADED, false, false},
                                         StatusCase{"unwrittenAsWines", DN_HAS_PROBLEM, true, true}),
                         [](const testing::TestParamInfo<StatusCase> &info) { return std::string(info.param.name); });

// A device that is not started leaves the port to the next device that names it.
TEST(SerialComm, TheFirstDeviceThatMayRunAPortClaimsIt) {
    SimulatedMachine m;
    runs(m, "\\Device\\VCP3", "COM9");
    InstalledDevice stopped = classDevice(win32::portsClass, "ROOT\\PORTS\\0001", "COM9", "Stopped (COM9)", "Stopped");
    stopped.status = DN_HAS_PROBLEM;
    stopped.problem = CM_PROB_FAILED_START;
    m.devices = {stopped, classDevice(win32::portsClass, "ROOT\\PORTS\\0002", "COM9", "Running (COM9)", "Running"),
                 classDevice(win32::modemClass, "ROOT\\MODEM\\0000", "COM9", "Modem (COM9)", "Modem")};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    expectRecord(s.records[0], {"COM9", "Running (COM9)", "\\\\.\\COM9", "Running", 0});
}

// Only a text of a name that opens as \\.\ and the name is a port.
TEST(SerialComm, ValuesThatAreNoPortNamesAreLeftOut) {
    SimulatedMachine m;
    win32::RegistryKey &key = m.registry.key(serialComm);
    key.setText("\\Device\\Serial0", "COM1");
    key.setText("\\Device\\Empty", "");
    key.setText("\\Device\\Path", "\\\\.\\COM2");
    key.setText("\\Device\\TooLong", "COM" + std::string(125, '9'));
    key.setText("\\Device\\Longest", "COM" + std::string(124, '8'));
    key.setBytes("\\Device\\Binary", std::string("COM3\0", 5));
    key.values.back().type = REG_BINARY;
    key.setBytes("\\Device\\Unterminated", "COM4");
    key.setText("\\Device\\" + std::string(200, 'N'), "COM5");  // a device name longer than any there is

    Scan s = scan();

    const std::string longest = "COM" + std::string(124, '8');
    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM4", longest}));
    expectRecord(s.records[1], {"COM4", "COM4", "\\\\.\\COM4", "\\Device\\Unterminated", 0});
    // The path is cut to its field, and the port opens by its name.
    EXPECT_EQ(std::string(s.records[2].szDevicePath), ("\\\\.\\" + longest).substr(0, 127));
    expectNothingOpen();
}

TEST(SerialComm, AFillStaysWithinItsCapacityInTheSameOrder) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM3", "Communications Port (COM3)", "Communications Port")};
    for (int n : {12, 2, 7, 1}) runs(m, "\\Device\\Serial" + std::to_string(n), "COM" + std::to_string(n));
    m.devices = {classDevice(win32::portsClass, "ROOT\\PORTS\\0012", "COM12", "Twelve (COM12)", "Twelve")};

    for (int32_t capacity = 1; capacity <= 6; ++capacity) {
        SCOPED_TRACE(capacity);
        std::vector<ComInfo> records(static_cast<size_t>(capacity));
        const int32_t filled = ComEnumPorts(records.data(), capacity, 0);
        const std::vector<std::string> all = {"COM3", "COM1", "COM2", "COM7", "COM12"};
        ASSERT_EQ(filled, std::min<int32_t>(capacity, 5));
        for (int32_t i = 0; i < filled; ++i) EXPECT_EQ(std::string(records[i].szPortName), all[i]);
        expectNothingOpen();
    }
}

// The count sizes the fill: it may say more, never fewer.
TEST(SerialComm, TheCountIsNeverBelowTheFill) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM3", "Communications Port (COM3)", "Communications Port")};
    runs(m, "\\Device\\Serial0", "COM3");
    runs(m, "\\Device\\Serial1", "COM1");
    runs(m, "\\Device\\Again", "com1");
    const int32_t counted = ComEnumPorts(nullptr, 0, 0);
    std::vector<ComInfo> records(8);
    EXPECT_EQ(ComEnumPorts(records.data(), 8, 0), 2);
    EXPECT_GE(counted, 2);
    EXPECT_EQ(m.callsTo("SetupDiOpenDevRegKey"), 1);  // the fill's, for the walk's port; the count opens none
}

TEST(SerialComm, VerificationOpensAPortByItsName) {
    SimulatedMachine m;
    runs(m, "\\Device\\Serial0", "COM1");
    runs(m, "\\Device\\Serial1", "COM2");
    m.addDeviceFile("\\\\.\\COM2");
    Scan s = scan(1);
    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM2"}));
}

// The older generations are as they were: SERIALCOMM is not read.
TEST(SerialComm, OlderWindowsDoNotReadIt) {
    for (win32::WindowsVersion version : {win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT},
                                          win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS}}) {
        SimulatedMachine m;
        m.version = version;
        runs(m, "\\Device\\Serial0", "COM1");
        EXPECT_EQ(scan().records.size(), 0u);
        EXPECT_EQ(m.callsTo("RegEnumValueA"), 0);
    }
}

TEST(SerialComm, EveryFailingCallLeavesNothingOpenAndFewerPorts) {
    auto build = [](SimulatedMachine &m) {
        m.interfaces = {port(acpiPath, "COM3", "Communications Port (COM3)", "Communications Port")};
        runs(m, "\\Device\\Serial0", "COM3");
        runs(m, "\\Device\\Serial1", "COM1");
        runs(m, "\\Device\\VCP0", "COM5");
        runs(m, "\\Device\\USBSER000", "COM7");
        m.devices = {classDevice(win32::portsClass, "ROOT\\PORTS\\0005", "COM5", "Virtual (COM5)", "Virtual"),
                     classDevice(win32::modemClass, "USB\\VID_1234&PID_5678\\M1", "COM7", "Modem", "Modem")};
        m.devices[1].hardwareIds = {"USB\\VID_1234&PID_5678"};
    };
    int callsInScan = 0;
    {
        SimulatedMachine m;
        build(m);
        scan();
        m.calls.clear();
        ComInfo records[8];
        ComIdentity identities[8];
        ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 8, 0), 4);
        callsInScan = static_cast<int>(m.calls.size());
    }
    ASSERT_GT(callsInScan, 15);
    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        build(m);
        m.failCall = k;
        ComInfo records[8];
        ComIdentity identities[8];
        const int32_t filled = ComEnumPortsWithIdentity(records, identities, 8, 0);
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " +
                     (k <= int(m.calls.size()) ? m.calls[k - 1] : std::string("?")));
        expectNothingOpen();
        // A walk's port whose name cannot be read is listed without it, and
        // then SERIALCOMM's may be listed too: no name is listed twice.
        ASSERT_GE(filled, 0);
        ASSERT_LE(filled, 5);
        std::vector<std::string> listed;
        for (int32_t i = 0; i < filled; ++i) {
            expectWellFormed(records[i]);
            if (records[i].szPortName[0] != '\0') listed.emplace_back(records[i].szPortName);
        }
        std::sort(listed.begin(), listed.end());
        EXPECT_EQ(std::adjacent_find(listed.begin(), listed.end()), listed.end());
    }
}

}  // namespace
