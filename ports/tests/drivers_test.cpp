// SPDX-License-Identifier: MIT
// Each port's driver on Windows 2000 and later: the device's service, and
// from its driver key the package's provider, version and date.
#include "ComIdentity.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using win32::ComPortInterface;
using win32::InstalledDevice;
using win32::RegistryKey;
using win32::SimulatedMachine;

namespace {

const std::string ftdiPath = "\\\\?\\FTDIBUS#VID_0403+PID_6001+FAKE0001A#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::string acpiPath = "\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

// A driver key with the three facts under test, the date in the stored form such as "6-17-2021".
// MatchingDeviceId is there as a value that must not turn up in any field.
RegistryKey driverKey(std::string provider, std::string version, std::string date) {
    RegistryKey key;
    key.setText("ProviderName", provider).setText("DriverVersion", version).setText("DriverDate", date);
    key.setText("MatchingDeviceId", "ftdibus\\comport&vid_0403&pid_6001");
    return key;
}

// The complete example, with a service and all three facts. Tests take a copy and remove or
// replace single parts of it.
ComPortInterface ftdiPort() {
    ComPortInterface port{ftdiPath, "USB Serial Port (COM3)", "USB Serial Port", std::nullopt,
                          win32::portNameKey("COM3")};
    port.service = "FTDISER";
    port.driverKey = driverKey("FTDI", "2.12.36.4", "6-17-2021");
    return port;
}

struct Filled {
    int32_t count;
    ComInfo records[4];
    ComDriver drivers[4];
};

Filled fill(int32_t verify = 0) {
    Filled f;
    // The drivers start as nonzero bytes, so a field that is empty afterwards was really cleared
    // and not just left alone.
    std::memset(f.drivers, 0x5A, sizeof f.drivers);
    // The null arrays are the optional results that these tests do not ask for.
    f.count = ComEnumPortsWithDrivers(f.records, nullptr, nullptr, f.drivers, nullptr, 4, verify);
    return f;
}

void expectDriver(const ComDriver &d, const char *service, const char *provider, const char *version,
                  const char *date) {
    EXPECT_STREQ(d.szService, service);
    EXPECT_STREQ(d.szProvider, provider);
    EXPECT_STREQ(d.szVersion, version);
    EXPECT_STREQ(d.szDate, date);
}

// The second port's date shows the conversion: stored as "6-17-2021", given as "2021-06-17".
TEST(Drivers, AWalkedPortHasItsServiceAndItsDriverKeysFacts) {
    SimulatedMachine m;
    m.interfaces = {{acpiPath, "Communications Port (COM1)", "Communications Port", std::nullopt,
                     win32::portNameKey("COM1")},
                    ftdiPort()};
    m.interfaces[0].service = "Serial";  // an inbox driver, with a key that holds no date

    Filled f = fill();

    ASSERT_EQ(f.count, 2);
    expectDriver(f.drivers[0], "Serial", "", "", "");
    expectDriver(f.drivers[1], "FTDISER", "FTDI", "2.12.36.4", "2021-06-17");
    expectNothingOpen();
}

// A driver key's date as Windows stores it, M-D-YYYY, in ISO 8601; anything
// else is no date.
struct DateCase {
    const char *name;
    const char *stored;
    const char *iso;
};

class DriverDates : public testing::TestWithParam<DateCase> {};

TEST_P(DriverDates, AreGivenInIso8601) {
    SimulatedMachine m;
    m.interfaces = {ftdiPort()};
    // Replaces only the date of an otherwise complete key, so the outcome depends on that text
    // alone.
    m.interfaces[0].driverKey->setText("DriverDate", GetParam().stored);
    Filled f = fill();
    ASSERT_EQ(f.count, 1);
    EXPECT_STREQ(f.drivers[0].szDate, GetParam().iso);
}

// Month and day take one or two digits and are padded to two; the year needs four. "006" is
// refused for its length although its value is 6, and "2021-06-17" because the year stands where
// the month belongs. Even one trailing space makes the text no date.
INSTANTIATE_TEST_SUITE_P(
    Table, DriverDates,
    testing::Values(DateCase{"oneDigitEach", "6-1-2006", "2006-06-01"}, DateCase{"twoDigitsEach", "12-31-2023", "2023-12-31"},
                    DateCase{"leadingZeros", "06-07-2019", "2019-06-07"},
                    DateCase{"monthZero", "0-7-2019", ""}, DateCase{"month13", "13-7-2019", ""},
                    DateCase{"day32", "1-32-2019", ""}, DateCase{"twoDigitYear", "6-1-06", ""},
                    DateCase{"isoAlready", "2021-06-17", ""}, DateCase{"slashes", "6/1/2006", ""},
                    DateCase{"trailingText", "6-1-2006 ", ""}, DateCase{"empty", "", ""},
                    DateCase{"threeDigitMonth", "006-1-2006", ""}),
    [](const testing::TestParamInfo<DateCase> &info) { return std::string(info.param.name); });

// Each fact stands alone: in the second port the service and the version are too long to be read,
// yet the provider, at 127 characters, and the date still come through.
TEST(Drivers, WhatTheDeviceDoesNotTellStaysEmpty) {
    SimulatedMachine m;
    ComPortInterface port = ftdiPort();
    // Here the device has neither a service nor a driver key, so all four fields must be empty.
    port.service.reset();
    port.driverKey.reset();
    ComPortInterface longTexts = ftdiPort();
    longTexts.devicePath = acpiPath;
    longTexts.service = std::string(300, 's');          // too long for its read: unknown
    longTexts.driverKey->setText("ProviderName", std::string(127, 'p'));
    longTexts.driverKey->setText("DriverVersion", std::string(200, 'v'));  // too long for its read
    m.interfaces = {port, longTexts};

    Filled f = fill();

    ASSERT_EQ(f.count, 2);
    expectDriver(f.drivers[0], "", "", "", "");
    expectDriver(f.drivers[1], "", std::string(127, 'p').c_str(), "", "2021-06-17");
    expectNothingOpen();
}

// The devices that claim SERIALCOMM's ports tell theirs alike; SERIALCOMM
// alone tells none.
TEST(Drivers, SerialCommsPortsHaveTheirDevicesDriverOrNone) {
    // With no device interfaces on this machine, both ports come from SERIALCOMM. The modem claims
    // COM8 through the PortName in its device key; no device claims COM1.
    SimulatedMachine m;
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1");
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\USBSER000", "COM8");
    InstalledDevice modem;
    modem.instanceId = "USB\\VID_1234&PID_5678\\FAKE8";
    modem.setupClass = win32::modemClass;
    modem.friendlyName = modem.description = "Fake USB Modem";
    modem.deviceKey = win32::portNameKey("COM8");
    modem.service = "usbser";
    modem.driverKey = driverKey("Microsoft", "10.0.19041.1", "6-21-2006");
    m.devices = {modem};

    Filled f = fill();

    ASSERT_EQ(f.count, 2);
    EXPECT_STREQ(f.records[1].szPortName, "COM8");
    expectDriver(f.drivers[0], "", "", "", "");
    expectDriver(f.drivers[1], "usbser", "Microsoft", "10.0.19041.1", "2006-06-21");
    expectNothingOpen();
}

// COM1 has no device file and is dropped, so COM3 moves from the second record to the first. Its
// driver has to move along, or COM3 would be shown with the service "Serial".
TEST(Drivers, VerificationKeepsEachDriverWithItsPort) {
    SimulatedMachine m;
    ComPortInterface gone{acpiPath, "Communications Port (COM1)", "Communications Port", std::nullopt,
                          win32::portNameKey("COM1")};
    gone.service = "Serial";
    m.interfaces = {gone, ftdiPort()};
    m.addDeviceFile(ftdiPath);

    Filled f = fill(1);

    ASSERT_EQ(f.count, 1);
    EXPECT_STREQ(f.records[0].szPortName, "COM3");
    expectDriver(f.drivers[0], "FTDISER", "FTDI", "2.12.36.4", "2021-06-17");
}

// Only a scan that asks reads them; the older generations tell none.
TEST(Drivers, AreReadOnlyWhereAskedFor) {
    SimulatedMachine m;
    m.interfaces = {ftdiPort()};
    ComInfo records[2];
    ASSERT_EQ(ComEnumPorts(records, 2, 0), 1);
    EXPECT_EQ(m.callsTo("SetupDiOpenDevRegKey"), 1);  // the port name's key only
    EXPECT_EQ(m.callsTo("RegQueryValueExA"), 1);

    // The same machine now passes for NT 4, where ports are found by probing: COM1 is listed
    // because its file opens, and its driver fields must still be cleared.
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    m.addDeviceFile("\\\\.\\COM1");
    Filled f = fill();
    ASSERT_EQ(f.count, 1);
    expectDriver(f.drivers[0], "", "", "", "");
}

}  // namespace
