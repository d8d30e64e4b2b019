// SPDX-License-Identifier: MIT
// The enumeration entry, its finishing pass and the device-interface walk of
// Windows 2000 and later, over small simulated machines.
#include "ComIdentity.h"
#include "fresh_process.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using win32::ComPortInterface;
using win32::SimulatedMachine;

namespace {

const std::string ftdiPath = "\\\\?\\FTDIBUS#VID_0000+PID_0000+FAKE0001A#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::string acpiPath = "\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::string usbPath = "\\\\?\\USB#VID_0000&PID_0000#FAKE0002#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

ComPortInterface port(std::string path, std::string portName, std::string friendly, std::string description,
                      std::optional<std::string> location = std::nullopt) {
    return {std::move(path), std::move(friendly), std::move(description), std::move(location),
            win32::portNameKey(portName)};
}

TEST(DeviceInterfaces, CountThenFillGivesEveryFieldOfEveryPort) {
    SimulatedMachine m;
    m.interfaces = {port(ftdiPath, "COM3", "USB Serial Port (COM3)", "USB Serial Port", "USB 1-1.2"),
                    port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};

    Scan s = scan();

    ASSERT_EQ(s.counted, 2);
    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_STREQ(s.records[0].szDevicePath, ftdiPath.c_str());
    EXPECT_STREQ(s.records[0].szPortName, "COM3");
    EXPECT_STREQ(s.records[0].szFriendlyName, "USB Serial Port (COM3)");
    EXPECT_STREQ(s.records[0].szDescription, "USB Serial Port");
    EXPECT_EQ(s.records[0].bUsbDevice, 1);
    EXPECT_STREQ(s.records[1].szDevicePath, acpiPath.c_str());
    EXPECT_STREQ(s.records[1].szPortName, "COM1");
    EXPECT_STREQ(s.records[1].szFriendlyName, "Communications Port (COM1)");
    EXPECT_STREQ(s.records[1].szDescription, "Communications Port");
    EXPECT_EQ(s.records[1].bUsbDevice, 0);
    expectNothingOpen();
}

TEST(DeviceInterfaces, NegativeCapacityAnswersZeroAndTouchesNothing) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};
    ComInfo records[2];
    std::memset(records, 0xAB, sizeof records);

    EXPECT_EQ(ComEnumPorts(records, -1, 0), 0);
    EXPECT_EQ(ComEnumPorts(records, INT32_MIN, 1), 0);

    for (size_t i = 0; i < sizeof records; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(records)[i], 0xAB) << "byte " << i;
    EXPECT_TRUE(m.calls.empty());
}

TEST(DeviceInterfaces, CountingTakesNullRecordsAndOpensNoRegistryKey) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port"),
                    port(usbPath, "COM4", "USB Device (COM4)", "USB Device")};

    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 2);
    EXPECT_EQ(ComEnumPorts(nullptr, 0, 1), 2);  // verification needs records to act on

    EXPECT_EQ(m.callsTo("SetupDiOpenDevRegKey"), 0);
    EXPECT_EQ(m.callsTo("CreateFileA"), 0);
    expectNothingOpen();
}

TEST(DeviceInterfaces, FillingWithNothingFoundLeavesEveryRecordZero) {
    SimulatedMachine m;
    ComInfo records[3];
    std::memset(records, 0x5A, sizeof records);

    EXPECT_EQ(ComEnumPorts(records, 3, 0), 0);

    const ComInfo zero = {};
    for (const ComInfo &r : records) EXPECT_EQ(std::memcmp(&r, &zero, sizeof zero), 0);
}

TEST(DeviceInterfaces, PortsThatVanishOrAppearBetweenCountAndFillStayWithinCapacity) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port"),
                    port(usbPath, "COM4", "USB Device (COM4)", "USB Device")};
    ASSERT_EQ(ComEnumPorts(nullptr, 0, 0), 2);

    m.interfaces.clear();
    ComInfo records[2];
    EXPECT_EQ(ComEnumPorts(records, 2, 0), 0);

    for (int i = 0; i < 5; ++i)
        m.interfaces.push_back(port(acpiPath, "COM" + std::to_string(i + 1), "Port", "Port"));
    EXPECT_EQ(ComEnumPorts(records, 2, 0), 2);
    EXPECT_STREQ(records[1].szPortName, "COM2");
    expectNothingOpen();
}

// A device needs both a display name and a description, of any length.
struct NamesCase {
    const char *name;
    std::optional<std::string> friendlyName;
    std::optional<std::string> description;
    bool listed;
};

class DeviceNames : public testing::TestWithParam<NamesCase> {};

TEST_P(DeviceNames, DecideWhetherTheDeviceIsListedAtAll) {
    const NamesCase &c = GetParam();
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port"),
                    {usbPath, c.friendlyName, c.description, "USB 1-1", win32::portNameKey("COM7")},
                    port(acpiPath, "COM2", "Communications Port (COM2)", "Communications Port")};

    Scan s = scan();

    std::vector<std::string> expected = {"COM1", "COM2"};
    if (c.listed) expected.insert(expected.begin() + 1, "COM7");
    EXPECT_EQ(s.counted, static_cast<int32_t>(expected.size()));
    EXPECT_EQ(portNames(s), expected);
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNames,
    testing::Values(NamesCase{"both", "USB Device (COM7)", "USB Device", true},
                    NamesCase{"noFriendlyName", std::nullopt, "USB Device", false},
                    NamesCase{"noDescription", "USB Device (COM7)", std::nullopt, false},
                    NamesCase{"neither", std::nullopt, std::nullopt, false},
                    NamesCase{"friendlyName255", std::string(255, 'f'), "USB Device", true},
                    NamesCase{"friendlyName256", std::string(256, 'f'), "USB Device", true},
                    NamesCase{"description256", "USB Device (COM7)", std::string(256, 'd'), true}),
    [](const testing::TestParamInfo<NamesCase> &info) { return std::string(info.param.name); });

// Text whose every cut shows where it was made.
std::string numbered(size_t length) {
    std::string text;
    for (size_t i = 0; text.size() < length; ++i) text += std::to_string(i % 10) + char('a' + i % 26);
    text.resize(length);
    return text;
}

// Names longer than the first read takes are read whole and cut like any other.
class LongNames : public testing::TestWithParam<size_t> {};

TEST_P(LongNames, AreListedCutTo127AndTerminated) {
    const std::string friendly = numbered(GetParam());
    const std::string description = "D" + numbered(GetParam() - 1);
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "One", "One"), port(usbPath, "COM7", friendly, description),
                    port(acpiPath, "COM2", "Two", "Two")};

    Scan s = scan();

    EXPECT_EQ(s.counted, 3);
    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM7", "COM2"}));
    const ComInfo &r = s.records[1];
    EXPECT_EQ(std::string(r.szFriendlyName), friendly.substr(0, 127));
    EXPECT_EQ(std::string(r.szDescription), description.substr(0, 127));
    expectWellFormed(r);
    expectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(Table, LongNames, testing::Values(255, 256, 300, 1000),
                         [](const testing::TestParamInfo<size_t> &info) { return std::to_string(info.param); });

// Names are read whole up to 64 KiB with their terminator. One beyond still
// names a device: the port is listed by its port name, as one with an empty name.
TEST(DeviceInterfaces, NamesBeyondTheReadLimitListThePortByItsPortName) {
    SimulatedMachine m;
    m.interfaces = {port(usbPath, "COM7", numbered(65535), "D" + numbered(65534)),
                    port(usbPath, "COM8", std::string(65536, 'f'), std::string(65536, 'd'))};

    Scan s = scan();

    ASSERT_EQ(portNames(s), (std::vector<std::string>{"COM7", "COM8"}));
    EXPECT_EQ(std::string(s.records[0].szFriendlyName), numbered(127));
    EXPECT_EQ(std::string(s.records[0].szDescription), "D" + numbered(126));
    EXPECT_STREQ(s.records[1].szFriendlyName, "COM8");
    EXPECT_STREQ(s.records[1].szDescription, "");
    expectNothingOpen();
}

// A name whose whole read fails after the first said it was there is left
// empty, as one beyond the limit.
TEST(DeviceInterfaces, NameWhoseWholeReadFailsListsThePortByItsPortName) {
    SimulatedMachine m;
    m.interfaces = {port(usbPath, "COM7", numbered(300), "USB Device")};
    int reads = 0;
    m.onCall = [&](std::string_view call) {
        if (call == "SetupDiGetDeviceRegistryPropertyA" && ++reads == 2) m.failCall = int(m.calls.size());
    };

    ComInfo records[1];
    ASSERT_EQ(ComEnumPorts(records, 1, 0), 1);
    EXPECT_STREQ(records[0].szFriendlyName, "COM7");
    EXPECT_STREQ(records[0].szDescription, "USB Device");
    expectNothingOpen();
}

// USB: location information beginning with upper-case "USB", or else a
// device path beginning "\\?\usb" in any letter case.
struct UsbCase {
    const char *name;
    std::string devicePath;
    std::optional<std::string> location;
    int32_t usb;
};

class UsbTest : public testing::TestWithParam<UsbCase> {};

TEST_P(UsbTest, SetsTheFlagToZeroOrOne) {
    const UsbCase &c = GetParam();
    SimulatedMachine m;
    m.interfaces = {port(c.devicePath, "COM5", "Port (COM5)", "Port", c.location)};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_EQ(s.records[0].bUsbDevice, c.usb);
}

INSTANTIATE_TEST_SUITE_P(
    Table, UsbTest,
    testing::Values(UsbCase{"locationUSB", ftdiPath, "USB 1-1.2:1.0", 1},
                    UsbCase{"locationJustUSB", acpiPath, "USB", 1},
                    UsbCase{"locationLowerCaseOnly", acpiPath, "usb 1-1", 0},
                    UsbCase{"locationMixedCaseOnly", acpiPath, "Usb 1-1", 0},
                    UsbCase{"locationHubPortNotUsb", ftdiPath, "Port_#0001.Hub_#0004", 0},
                    UsbCase{"noLocationPlainPath", acpiPath, std::nullopt, 0},
                    UsbCase{"pathUpperCase", usbPath, std::nullopt, 1},
                    UsbCase{"pathMixedCase", "\\\\?\\uSb#VID_0000&PID_0000#FAKE", "Port_#0002.Hub_#0001", 1},
                    UsbCase{"pathLowerCaseWithLowerLocation", "\\\\?\\usb#fake", "usb", 1},
                    UsbCase{"pathUsbstorIsUsbToo", "\\\\?\\usbstor#fake", std::nullopt, 1},
                    UsbCase{"pathTooShort", "\\\\?\\us", std::nullopt, 0},
                    UsbCase{"pathWithoutPrefix", "usb#fake", std::nullopt, 0},
                    UsbCase{"locationTooLongFallsBackToPath", acpiPath, "USB" + std::string(300, 'x'), 0},
                    UsbCase{"locationTooLongUsbPath", usbPath, "USB" + std::string(300, 'x'), 1}),
    [](const testing::TestParamInfo<UsbCase> &info) { return std::string(info.param.name); });

TEST(DeviceInterfaces, MissingPortNameLeavesItEmptyAndKeepsTheRecord) {
    SimulatedMachine m;
    win32::RegistryKey keyWithoutPortName;
    keyWithoutPortName.setText("PollingPeriod", "0");
    m.interfaces = {{acpiPath, "Modem (COM9)", "Modem", std::nullopt, keyWithoutPortName},
                    {usbPath, "USB Device (COM4)", "USB Device", std::nullopt, std::nullopt},
                    {acpiPath, "Long", "Long", std::nullopt, win32::portNameKey(std::string(200, 'P'))},
                    port(acpiPath, "COM2", "Communications Port (COM2)", "Communications Port")};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 4u);
    for (int i = 0; i < 3; ++i) {
        SCOPED_TRACE(i);
        EXPECT_STREQ(s.records[i].szPortName, "");
        expectWellFormed(s.records[i]);
    }
    EXPECT_STREQ(s.records[0].szFriendlyName, "Modem (COM9)");
    EXPECT_STREQ(s.records[1].szFriendlyName, "USB Device (COM4)");
    EXPECT_STREQ(s.records[3].szPortName, "COM2");
    expectNothingOpen();
}

TEST(DeviceInterfaces, PortNameIsReadAsStoredUpTo127Bytes) {
    SimulatedMachine m;
    win32::RegistryKey unterminated;
    unterminated.setBytes("PortName", std::string(127, 'N'));  // no NUL, exactly the limit
    win32::RegistryKey noNul;
    noNul.setBytes("PortName", "COM8");
    m.interfaces = {{acpiPath, "A", "A", std::nullopt, unterminated}, {acpiPath, "B", "B", std::nullopt, noNul}};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_EQ(std::string(s.records[0].szPortName), std::string(127, 'N'));
    EXPECT_STREQ(s.records[1].szPortName, "COM8");
}

TEST(DeviceInterfaces, LongTextsAreCutTo127CharactersAndTerminated) {
    SimulatedMachine m;
    const std::string longPath = "\\\\?\\usb#" + std::string(240, 'p');  // 248 characters
    m.interfaces = {port(longPath, "COM6", std::string(255, 'f'), std::string(255, 'd'))};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 1u);
    const ComInfo &r = s.records[0];
    EXPECT_EQ(std::string(r.szDevicePath), longPath.substr(0, 127));
    EXPECT_EQ(std::string(r.szFriendlyName), std::string(127, 'f'));
    EXPECT_EQ(std::string(r.szDescription), std::string(127, 'd'));
    EXPECT_EQ(r.bUsbDevice, 1);  // judged on the whole path, not the cut copy
    expectWellFormed(r);
}

TEST(DeviceInterfaces, PathLongerThanTheDetailBufferHidesOnlyItsOwnInterface) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "One", "One"),
                    port("\\\\?\\" + std::string(253, 'x'), "COM2", "Two", "Two"),  // 257: one too many
                    port("\\\\?\\" + std::string(252, 'y'), "COM3", "Three", "Three"),
                    port(usbPath, "COM4", "Four", "Four")};

    Scan s = scan();

    EXPECT_EQ(s.counted, 3);
    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM3", "COM4"}));
    expectNothingOpen();
}

TEST(DeviceInterfaces, FailedEnumerationEndsTheWalkWithThePortsFoundSoFar) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "One", "One"), port(acpiPath, "COM2", "Two", "Two"),
                    port(acpiPath, "COM3", "Three", "Three")};
    int enumerations = 0;
    m.onCall = [&](std::string_view call) {
        if (call == "SetupDiEnumDeviceInterfaces" && ++enumerations == 2) m.failCall = int(m.calls.size());
    };

    ComInfo records[3];
    EXPECT_EQ(ComEnumPorts(records, 3, 0), 1);
    EXPECT_STREQ(records[0].szPortName, "COM1");
    expectNothingOpen();
}

TEST(FinishingPass, EmptyDisplayNameBecomesThePortNameAndOthersAreKept) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "", "Communications Port"),
                    port(acpiPath, "COM2", "Communications Port (COM2)", "Communications Port"),
                    port(acpiPath, "", "", "Nameless")};

    Scan s = scan();

    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_STREQ(s.records[0].szFriendlyName, "COM1");
    EXPECT_STREQ(s.records[1].szFriendlyName, "Communications Port (COM2)");
    EXPECT_STREQ(s.records[2].szFriendlyName, "");
}

// Verification keeps only ports that open exclusively now, in their order.
struct VerifyCase {
    const char *name;
    std::vector<DWORD> openErrors;  // per port COM1, COM2, ...; absent files fail with FILE_NOT_FOUND
    std::vector<std::string> kept;
};

class Verification : public testing::TestWithParam<VerifyCase> {
protected:
    SimulatedMachine m;
    const int32_t n = static_cast<int32_t>(GetParam().openErrors.size());
    std::vector<ComInfo> records = std::vector<ComInfo>(n);

    void SetUp() override {
        const VerifyCase &c = GetParam();
        for (size_t i = 0; i < c.openErrors.size(); ++i) {
            std::string name = "COM" + std::to_string(i + 1);
            std::string path = "\\\\.\\" + name;
            m.interfaces.push_back(port(path, name, "", "Port"));
            if (c.openErrors[i] != ERROR_FILE_NOT_FOUND) m.addDeviceFile(path, c.openErrors[i]);
        }
    }
};

TEST_P(Verification, DropsPortsThatDoNotOpenAndKeepsTheOrder) {
    const VerifyCase &c = GetParam();

    int32_t kept = ComEnumPorts(records.data(), n, 1);

    ASSERT_EQ(kept, static_cast<int32_t>(c.kept.size()));
    for (int32_t i = 0; i < kept; ++i) {
        EXPECT_EQ(records[i].szPortName, c.kept[i]);
        EXPECT_EQ(records[i].szFriendlyName, c.kept[i]);  // the pass still fills display names
    }
    EXPECT_EQ(ComEnumPorts(records.data(), n, 0), n);  // without verification all stay
    expectNothingOpen();
}

TEST_P(Verification, KeepsEveryPortWithItsOpenErrorWhenAsked) {
    const VerifyCase &c = GetParam();
    std::vector<uint32_t> errors(n, 0xdeadbeef);

    ASSERT_EQ(ComEnumPortsWithNames(records.data(), nullptr, nullptr, errors.data(), n, 1), n);
    for (int32_t i = 0; i < n; ++i) {
        SCOPED_TRACE(i);
        EXPECT_EQ(records[i].szPortName, "COM" + std::to_string(i + 1));
        EXPECT_STREQ(records[i].szFriendlyName, records[i].szPortName);
        EXPECT_EQ(errors[i], c.openErrors[i]);
    }
    // Without verification nothing is opened, and nothing is said of the opens.
    std::fill(errors.begin(), errors.end(), 0xdeadbeef);
    EXPECT_EQ(ComEnumPortsWithNames(records.data(), nullptr, nullptr, errors.data(), n, 0), n);
    EXPECT_EQ(errors, std::vector<uint32_t>(n, 0xdeadbeef));
    expectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Table, Verification,
    testing::Values(
        VerifyCase{"firstTwoFail", {ERROR_FILE_NOT_FOUND, ERROR_SHARING_VIOLATION, ERROR_SUCCESS}, {"COM3"}},
        VerifyCase{"allFail", {ERROR_FILE_NOT_FOUND, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE}, {}},
        VerifyCase{"allOpen", {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SUCCESS}, {"COM1", "COM2", "COM3"}},
        VerifyCase{"middleHeldByAnother", {ERROR_SUCCESS, ERROR_SHARING_VIOLATION, ERROR_SUCCESS, ERROR_SUCCESS},
                   {"COM1", "COM3", "COM4"}},
        VerifyCase{"lastFails", {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_ACCESS_DENIED}, {"COM1", "COM2"}}),
    [](const testing::TestParamInfo<VerifyCase> &info) { return std::string(info.param.name); });

// A path cut to its field names nothing, so a port whose path fills the field
// is opened by its name, and the record keeps the path. A shorter path, and
// the path of a port without a name, are opened as they are.
TEST(VerificationOfLongPaths, PortWhosePathFillsItsFieldOpensByItsName) {
    SimulatedMachine m;
    const std::string bluetooth =
        "\\\\?\\BTHENUM#{00001101-0000-1000-8000-00805f9b34fb}_LOCALMFG&0002#7&1a2b3c4d&0&"
        "001A7DDA7113_C00000000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";  // 134 characters
    const std::string full = "\\\\?\\" + std::string(123, 'f');    // 127: may have been cut
    const std::string shorter = "\\\\?\\" + std::string(122, 's');  // 126
    m.interfaces = {port(bluetooth, "COM5", "Standard Serial over Bluetooth link (COM5)", "Bluetooth"),
                    port(bluetooth, "COM6", "Held", "Bluetooth"),
                    port(bluetooth, "", "Nameless", "Bluetooth"),
                    port(full, "COM7", "Full", "Serial"),
                    port(shorter, "COM8", "Shorter", "Serial")};
    for (const std::string &path : {bluetooth.substr(0, 127), full, shorter}) m.addDeviceFile(path);
    m.addDeviceFile("\\\\.\\COM5");
    m.addDeviceFile("\\\\.\\COM6", ERROR_SHARING_VIOLATION);

    Scan s = scan(1);

    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM5", "", "COM8"}));
    ASSERT_EQ(s.records.size(), 3u);
    EXPECT_EQ(std::string(s.records[0].szDevicePath), bluetooth.substr(0, 127));
    EXPECT_EQ(std::string(s.records[2].szDevicePath), shorter);
    expectNothingOpen();
}

TEST(SetupApiLibrary, MissingLibraryGivesNothingAndEveryCallTriesAgain) {
    inFreshProcess([] {
        SimulatedMachine m;
        m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};
        m.setupApiPresent = false;

        EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
        ComInfo records[1];
        EXPECT_EQ(ComEnumPorts(records, 1, 0), 0);
        EXPECT_EQ(m.callsTo("LoadLibraryA"), 2);
        EXPECT_EQ(m.callsTo("GetProcAddress"), 0);

        m.setupApiPresent = true;
        EXPECT_EQ(ComEnumPorts(records, 1, 0), 1);
        EXPECT_STREQ(records[0].szPortName, "COM1");
        EXPECT_EQ(m.callsTo("LoadLibraryA"), 3);

        // Bound now: no later call loads or looks up anything again.
        const int lookUps = m.callsTo("GetProcAddress");
        EXPECT_EQ(ComEnumPorts(records, 1, 0), 1);
        EXPECT_EQ(m.callsTo("LoadLibraryA"), 3);
        EXPECT_EQ(m.callsTo("GetProcAddress"), lookUps);
    });
}

TEST(WindowsVersion, FailedQueryGivesNothing) {
    SimulatedMachine m;
    m.interfaces = {port(acpiPath, "COM1", "Communications Port (COM1)", "Communications Port")};
    m.version = std::nullopt;
    ComInfo records[1];

    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
    EXPECT_EQ(ComEnumPorts(records, 1, 0), 0);
}

// The strategy follows the version: device interfaces above major version 4,
// else probing on NT, else the Enum tree.
struct VersionCase {
    const char *name;
    win32::WindowsVersion version;
    const char *firstCallOfStrategy;
};

class StrategyChoice : public testing::TestWithParam<VersionCase> {};

// Unbound, so that the device-interface walk starts by loading the library.
TEST_P(StrategyChoice, FollowsTheWindowsVersion) {
    inFreshProcess([c = GetParam()] {
        SimulatedMachine m;
        m.version = c.version;

        ComEnumPorts(nullptr, 0, 0);

        ASSERT_GE(m.calls.size(), 2u);
        EXPECT_EQ(m.calls[0], "GetVersionExA");
        EXPECT_EQ(m.calls[1], c.firstCallOfStrategy);
        for (const char *other : {"LoadLibraryA", "CreateFileA", "RegOpenKeyExA"}) {
            if (std::string(other) == c.firstCallOfStrategy) continue;
            // After the device interfaces, one key more: SERIALCOMM's.
            if (std::string(other) == "RegOpenKeyExA" && std::string(c.firstCallOfStrategy) == "LoadLibraryA") {
                EXPECT_EQ(m.callsTo(other), 1);
                EXPECT_EQ(m.calls.back(), other);
                continue;
            }
            EXPECT_EQ(m.callsTo(other), 0) << other;
        }
    });
}

INSTANTIATE_TEST_SUITE_P(
    Table, StrategyChoice,
    testing::Values(VersionCase{"windows2000", {5, 0, VER_PLATFORM_WIN32_NT}, "LoadLibraryA"},
                    VersionCase{"windows10", {10, 0, VER_PLATFORM_WIN32_NT}, "LoadLibraryA"},
                    VersionCase{"major5OnAnyPlatform", {5, 0, VER_PLATFORM_WIN32_WINDOWS}, "LoadLibraryA"},
                    VersionCase{"nt4", {4, 0, VER_PLATFORM_WIN32_NT}, "CreateFileA"},
                    VersionCase{"nt351", {3, 51, VER_PLATFORM_WIN32_NT}, "CreateFileA"},
                    VersionCase{"windows95", {4, 0, VER_PLATFORM_WIN32_WINDOWS}, "RegOpenKeyExA"},
                    VersionCase{"windows98", {4, 10, VER_PLATFORM_WIN32_WINDOWS}, "RegOpenKeyExA"},
                    VersionCase{"windowsMe", {4, 90, VER_PLATFORM_WIN32_WINDOWS}, "RegOpenKeyExA"},
                    VersionCase{"win32s", {3, 10, VER_PLATFORM_WIN32s}, "RegOpenKeyExA"}),
    [](const testing::TestParamInfo<VersionCase> &info) { return std::string(info.param.name); });

}  // namespace
