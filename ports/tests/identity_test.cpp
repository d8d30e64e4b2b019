// SPDX-License-Identifier: MIT
// The identity of each port, gathered in the walk that fills the records,
// over simulated machines that model the devices Windows meets.
#include "ComIdentity.h"
#include "identity_checks.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using win32::ComPortInterface;
using win32::DeviceIdentity;
using win32::SimulatedMachine;

namespace {

// Checks the identity that a scan gathers for each port: vendor, product and interface numbers,
// serial number, maker, product text, location and hardware id. Simulated USB ports come from
// usbPort, which combines fixed texts with the identity a test supplies; a scan then fills records
// and identities side by side, and the two are compared with expected values. Tables cover kinds
// of devices, generations of Windows and single failing queries. The remaining tests check that an
// identity stays with its record, that it is queried only on request, and that text outside ASCII
// survives.
ComPortInterface usbPort(std::string portName, DeviceIdentity identity) {
    ComPortInterface port{"\\\\?\\USB#" + portName + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                          "USB Serial Device (" + portName + ")", "USB Serial Device", "Port_#0001.Hub_#0002",
                          win32::portNameKey(portName)};
    port.identity = std::move(identity);
    return port;
}

// Two parallel lists: the identity at an index belongs to the record at the same index, so they
// are resized together.
struct Identities {
    std::vector<ComInfo> records;
    std::vector<ComIdentity> identities;
};

// Offers room for capacity ports and then cuts both lists to the number filled, so their size is
// the number of ports stored. A test needs a capacity at least as large as the number of ports it
// expects.
Identities scanWithIdentity(int32_t capacity, int32_t verify = 0) {
    Identities s;
    s.records.resize(capacity);
    s.identities.resize(capacity);
    int32_t filled = ComEnumPortsWithIdentity(s.records.data(), s.identities.data(), capacity, verify);
    EXPECT_GE(filled, 0);
    s.records.resize(filled);
    s.identities.resize(filled);
    return s;
}

using Expected = ExpectedIdentity;

// One row pairs what the simulated device reports with the identity expected from it. The report
// reads in this order: the device's own instance id, its parent's id, the hardware ids, the maker,
// the product text and the location paths.
struct DeviceCase {
    const char *name;
    DeviceIdentity identity;
    Expected expected;
};

class Devices : public testing::TestWithParam<DeviceCase> {};

TEST_P(Devices, GiveTheirIdentity) {
    SimulatedMachine m;
    m.interfaces = {usbPort("COM3", GetParam().identity)};

    // Room for two although one port exists, so a surplus record would show in the size.
    Identities s = scanWithIdentity(2);

    ASSERT_EQ(s.records.size(), 1u);
    EXPECT_STREQ(s.records[0].szPortName, "COM3");
    // Lengths matter here: a serial of 180 letters and a product of 250 are cut to 127, but a
    // maker of 300 letters comes back empty.
    expectIdentity(s.identities[0], GetParam().expected);
    expectNothingOpen();
}

// Expected values follow from the reported text. USBROOT(0)#USB(1)#USB(2) becomes 1-1.2: the root
// counts from 1 and the ports are joined by dots; USBMI(0) after USB(3) gives 1-3:1.0. MI_02 in an
// id gives interface 2, and -1 means there is none. An instance part such as 5&1c6b1ad0&0&2 is no
// serial and leaves the field empty. In FT4ZQ3B3B the last letter is the channel, B for interface
// 1, and the serial is FT4ZQ3B3. Of several hardware ids the first is taken.
INSTANTIATE_TEST_SUITE_P(
    Kinds, Devices,
    testing::Values(
        DeviceCase{"PlainUsbSerial",
                   {"USB\\VID_2341&PID_0043\\85736323838351F0E1F1",
                    "USB\\ROOT_HUB30\\4&1a2b3c4d&0&0",
                    {"USB\\VID_2341&PID_0043&REV_0001", "USB\\VID_2341&PID_0043"},
                    "Arduino LLC (www.arduino.cc)",
                    "Arduino Uno",
                    {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)", "ACPI(_SB_)#ACPI(PCI0)"}},
                   {0x2341, 0x0043, -1, "85736323838351F0E1F1", "Arduino LLC (www.arduino.cc)", "Arduino Uno", "1-1.2",
                    "USB\\VID_2341&PID_0043&REV_0001"}},
        // The interface's own id is made up by Windows: the serial is its parent device's.
        DeviceCase{"CompositeInterface",
                   {"USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000",
                    "USB\\VID_2341&PID_8036\\HIDPC0001",
                    {"USB\\VID_2341&PID_8036&REV_0100&MI_00", "USB\\VID_2341&PID_8036&MI_00"},
                    "Arduino LLC (www.arduino.cc)",
                    "Arduino Leonardo",
                    {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)"}},
                   {0x2341, 0x8036, 0, "HIDPC0001", "Arduino LLC (www.arduino.cc)", "Arduino Leonardo", "1-3:1.0",
                    "USB\\VID_2341&PID_8036&REV_0100&MI_00"}},
        DeviceCase{"CompositeParentWithoutSerial",
                   {"USB\\VID_1366&PID_0105&MI_02\\7&3a1b&0&0002",
                    "USB\\VID_1366&PID_0105\\6&1f2e&0&4",
                    {"USB\\VID_1366&PID_0105&MI_02"},
                    "SEGGER",
                    std::nullopt,
                    {}},
                   {0x1366, 0x0105, 2, "", "SEGGER", "", "", "USB\\VID_1366&PID_0105&MI_02"}},
        // A parent that is not the same USB device (a hub) tells no serial.
        DeviceCase{"CompositeUnderOtherDevice",
                   {"USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000",
                    "USB\\VID_05E3&PID_0610\\HUB0001",
                    {},
                    std::nullopt,
                    std::nullopt,
                    {}},
                   {0x2341, 0x8036, 0, "", "", "", "", ""}},
        DeviceCase{"CompositeWithoutParent",
                   {"USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000", std::nullopt, {}, std::nullopt, std::nullopt, {}},
                   {0x2341, 0x8036, 0, "", "", "", "", ""}},
        DeviceCase{"FtdiSecondChannel",
                   {"FTDIBUS\\VID_0403+PID_6010+FT4ZQ3B3B\\0000",
                    "USB\\VID_0403&PID_6010\\FT4ZQ3B3",
                    {"FTDIBUS\\COMPORT&VID_0403&PID_6010"},
                    "FTDI",
                    std::nullopt,
                    {}},
                   {0x0403, 0x6010, 1, "FT4ZQ3B3", "FTDI", "", "", "FTDIBUS\\COMPORT&VID_0403&PID_6010"}},
        DeviceCase{"WindowsMadeInstanceId",
                   {"USB\\VID_1A86&PID_7523\\5&1c6b1ad0&0&2", std::nullopt, {"USB\\VID_1A86&PID_7523&REV_0264"}, "wch.cn",
                    "USB Serial", {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(2)"}},
                   {0x1a86, 0x7523, -1, "", "wch.cn", "USB Serial", "1-2", "USB\\VID_1A86&PID_7523&REV_0264"}},
        DeviceCase{"BuiltInPort",
                   {"ACPI\\PNP0501\\1", std::nullopt, {"ACPI\\PNP0501", "*PNP0501"}, "(Standard port types)",
                    std::nullopt, {"ACPI(_SB_)#ACPI(PCI0)#ACPI(LPCB)#ACPI(UAR1)"}},
                   {-1, -1, -1, "", "(Standard port types)", "", "", "ACPI\\PNP0501"}},
        // Everything the device tells is text from outside: cut to the field, never beyond.
        DeviceCase{"LongTexts",
                   {"USB\\VID_2341&PID_0043\\" + std::string(180, 'S'), std::nullopt, {std::string(200, 'H')},
                    std::string(300, 'M'), std::string(250, 'P'), {}},
                   {0x2341, 0x0043, -1, std::string(127, 'S'), "", std::string(127, 'P'), "",
                    std::string(127, 'H')}},
        DeviceCase{"NothingKnown", {}, {-1, -1, -1, "", "", "", "", ""}}),
    [](const testing::TestParamInfo<DeviceCase> &info) { return std::string(info.param.name); });

TEST(Identity, ProductOutsideAsciiArrivesInTheCodePage) {
    SimulatedMachine m;
    DeviceIdentity identity;
    // Mixes a two-byte and a four-byte character. The second needs a surrogate pair in UTF-16, so
    // the conversion from the wide property must treat the pair as one character.
    identity.busReportedDescription = "Prüfadapter \xF0\x9F\x94\x8C";  // the Linux host's code page is UTF-8
    m.interfaces = {usbPort("COM3", identity)};

    Identities s = scanWithIdentity(1);

    ASSERT_EQ(s.identities.size(), 1u);
    EXPECT_STREQ(s.identities[0].szProduct, "Prüfadapter \xF0\x9F\x94\x8C");
}

TEST(Identity, ScansWithoutIdentityMakeNoIdentityCall) {
    SimulatedMachine m;
    // A composite interface takes its serial from the parent, so gathering its identity would need
    // the parent calls as well as the instance id and the property.
    m.interfaces = {usbPort("COM3", {"USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000", "USB\\VID_2341&PID_8036\\X",
                                     {"USB\\VID_2341&PID_8036&MI_00"}, "M", "P", {"USBROOT(0)#USB(1)"}})};
    ComInfo records[1];
    ComIdentity identities[1];

    ASSERT_EQ(ComEnumPorts(records, 1, 0), 1);
    ASSERT_EQ(ComEnumPortsWithIdentity(nullptr, identities, 0, 0), 1);  // counting fills nothing
    // A null identity buffer is accepted: the records are filled and the identity is not queried.
    ASSERT_EQ(ComEnumPortsWithIdentity(records, nullptr, 1, 0), 1);

    for (const char *call : {"SetupDiGetDeviceInstanceIdA", "SetupDiGetDevicePropertyW", "CM_Get_Parent",
                             "CM_Get_Device_IDA"})
        EXPECT_EQ(m.callsTo(call), 0) << call;
    // Three scans of one port with three properties each make 9 calls; a higher number would mean
    // that a scan read more than its records need.
    EXPECT_EQ(m.callsTo("SetupDiGetDeviceRegistryPropertyA"), 3 * 3);  // friendly name, description, location
}

TEST(Identity, IsTheSameWhetherAskedOrNotForTheRecords) {
    SimulatedMachine m;
    m.interfaces = {usbPort("COM3", {"USB\\VID_2341&PID_0043\\1", std::nullopt, {}, "M", "P", {}}),
                    usbPort("COM4", {})};
    m.interfaces[1].friendlyName.reset();  // not listed: its identity must not shift onto another record
    m.interfaces.push_back(usbPort("COM5", {"USB\\VID_2341&PID_0043\\5", std::nullopt, {}, "M5", "P5", {}}));

    Scan plain = scan();
    // Room for three, the number of interfaces, although COM4 has lost its friendly name and two
    // ports are listed.
    Identities s = scanWithIdentity(3);

    ASSERT_EQ(s.records.size(), plain.records.size());
    // Compares whole records, bytes behind the terminators included, so asking for the identity
    // may not change anything in them.
    for (size_t i = 0; i < s.records.size(); ++i)
        EXPECT_EQ(std::memcmp(&s.records[i], &plain.records[i], sizeof(ComInfo)), 0) << i;
    ASSERT_EQ(s.identities.size(), 2u);
    EXPECT_STREQ(s.identities[0].szSerialNumber, "1");
    // Serial 5 belongs to COM5, which moved up to index 1 when COM4 was left out.
    EXPECT_STREQ(s.identities[1].szSerialNumber, "5");
    EXPECT_STREQ(s.identities[1].szProduct, "P5");
}

TEST(Identity, VerificationKeepsEachIdentityWithItsRecord) {
    SimulatedMachine m;
    for (const char *name : {"COM3", "COM4", "COM5", "COM6"}) {
        m.interfaces.push_back(usbPort(name, {std::string("USB\\VID_2341&PID_0043\\SER") + name, std::nullopt, {},
                                              std::nullopt, std::nullopt, {}}));
    }
    m.addDeviceFile(m.interfaces[0].devicePath, ERROR_SHARING_VIOLATION);
    // COM4 and COM6 open. COM3 is held by a sharing violation and COM5 has no device file at all,
    // so both are dropped, and the pairs at index 1 and 3 move to 0 and 1.
    m.addDeviceFile(m.interfaces[1].devicePath);
    m.addDeviceFile(m.interfaces[3].devicePath);

    Identities s = scanWithIdentity(4, 1);

    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_STREQ(s.records[0].szPortName, "COM4");
    EXPECT_STREQ(s.identities[0].szSerialNumber, "SERCOM4");
    EXPECT_STREQ(s.records[1].szPortName, "COM6");
    EXPECT_STREQ(s.identities[1].szSerialNumber, "SERCOM6");
}

// Room for many ports costs only what is filled: each filled entry is cleared
// first, on every generation, and the rest is left as it was.
struct Generation {
    const char *name;
    std::function<void(SimulatedMachine &)> build;
    const char *portName;
    // False where the generation offers no identity; the entry must then hold the unknown values
    // and not the old bytes.
    bool identityKnown;
};

class RoomForMany : public testing::TestWithParam<Generation> {};

TEST_P(RoomForMany, FilledEntriesAreClearedAndTheRestLeftAsTheyWere) {
    SimulatedMachine m;
    GetParam().build(m);
    ComInfo records[3];
    ComIdentity identities[3];
    // A pattern other than zero makes both mistakes visible: an entry that was not cleared, and a
    // write behind the last filled one.
    std::memset(records, 0x5A, sizeof records);
    std::memset(identities, 0x5A, sizeof identities);

    // One port and room for three: entry 0 is written, entries 1 and 2 have to keep the pattern.
    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 3, 0), 1);

    expectWellFormed(records[0]);
    EXPECT_STREQ(records[0].szPortName, GetParam().portName);
    EXPECT_STREQ(records[0].szDescription, "");  // no generation here writes one
    if (GetParam().identityKnown) {
        EXPECT_EQ(identities[0].nVendorId, 0x2341);
    } else {
        expectIdentity(identities[0], {-1, -1, -1, "", "", "", "", ""});
    }
    // Holds for both branches, since the USB port in the table reports no maker either.
    EXPECT_STREQ(identities[0].szManufacturer, "");
    // The index is a byte offset into the whole array, so starting at the size of one record skips
    // the filled entry.
    for (size_t i = sizeof(ComInfo); i < sizeof records; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(records)[i], 0x5A) << "record byte " << i;
    for (size_t i = sizeof(ComIdentity); i < sizeof identities; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(identities)[i], 0x5A) << "identity byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeneration, RoomForMany,
    testing::Values(
        Generation{"DeviceInterfaces",
                   [](SimulatedMachine &m) {
                       m.interfaces = {usbPort("COM3", {"USB\\VID_2341&PID_0043\\1", std::nullopt, {},
                                                        std::nullopt, std::nullopt, {}})};
                       // usbPort sets a description; emptying it lets the shared check for an
                       // empty one hold for this row too.
                       m.interfaces[0].description = "";
                   },
                   "COM3", true},
        Generation{"DeviceNames",
                   [](SimulatedMachine &m) {
                       // The version has to be changed from the default of the simulated machine,
                       // or the scan would not probe device names.
                       m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
                       m.addDeviceFile("\\\\.\\COM1");
                   },
                   "COM1", false},
        Generation{"EnumTree",
                   [](SimulatedMachine &m) {
                       // Selects the walk through the Enum tree, which finds the key added next by
                       // its serial identifier.
                       m.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
                       m.registry.key("Enum\\ACPI\\*PNP0501\\0").setText("PORTNAME", "COM2");
                   },
                   "COM2", false}),
    [](const testing::TestParamInfo<Generation> &info) { return std::string(info.param.name); });

TEST(Identity, LegacyWindowsKnowsNone) {
    SimulatedMachine m;
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    m.addDeviceFile("\\\\.\\COM1");
    ComInfo records[1];
    ComIdentity identities[1];

    // The call succeeds with its one port even though nothing is known about the device behind the
    // name.
    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);

    EXPECT_STREQ(records[0].szPortName, "COM1");
    expectIdentity(identities[0], {-1, -1, -1, "", "", "", "", ""});
}

// A failed query leaves its own fields unknown and the rest as they are.
struct FailingCall {
    // The name as the simulated machine logs it; it also becomes the name of the test case.
    const char *call;
    Expected expected;
};

class FailedQueries : public testing::TestWithParam<FailingCall> {};

TEST_P(FailedQueries, LeaveOnlyTheirFieldsUnknown) {
    SimulatedMachine m;
    // Gives each field of the identity a value, so whatever a failed call takes away shows as a -1
    // or an empty text.
    m.interfaces = {usbPort("COM3", {"USB\\VID_2341&PID_8036&MI_01\\6&2d&0&0001", "USB\\VID_2341&PID_8036\\SER1",
                                     {"USB\\VID_2341&PID_8036&MI_01"}, "Maker", "Board",
                                     {"PCIROOT(0)#USBROOT(0)#USB(1)#USBMI(1)"}})};
    ComInfo records[1];
    ComIdentity identities[1];
    // The call fails on its first announcement after the record's own queries.
    m.onCall = [&m](std::string_view call) {
        // Calls are numbered from 1, so the length of the log is the number of the latest call.
        // The test for 0 limits the failure to the first call of that name; later ones go through.
        if (call == GetParam().call && m.failCall == 0) m.failCall = static_cast<int>(m.calls.size());
    };

    // Still 1: a failed identity query does not cost the port its place in the list.
    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);

    EXPECT_STREQ(records[0].szPortName, "COM3");
    expectIdentity(identities[0], GetParam().expected);
    expectNothingOpen();
}

// Without the instance id both the interface number and the serial are lost, while vendor and
// product remain, as the other ids of this device carry them too. A failed property query costs
// the product text. Finding the parent and reading its id are two steps towards the serial, so a
// failure of either one loses the serial and nothing else.
INSTANTIATE_TEST_SUITE_P(
    EachCall, FailedQueries,
    testing::Values(
        FailingCall{"SetupDiGetDeviceInstanceIdA",
                    {0x2341, 0x8036, -1, "", "Maker", "Board", "1-1:1.1", "USB\\VID_2341&PID_8036&MI_01"}},
        FailingCall{"SetupDiGetDevicePropertyW",
                    {0x2341, 0x8036, 1, "SER1", "Maker", "", "1-1:1.1", "USB\\VID_2341&PID_8036&MI_01"}},
        FailingCall{"CM_Get_Parent",
                    {0x2341, 0x8036, 1, "", "Maker", "Board", "1-1:1.1", "USB\\VID_2341&PID_8036&MI_01"}},
        FailingCall{"CM_Get_Device_IDA",
                    {0x2341, 0x8036, 1, "", "Maker", "Board", "1-1:1.1", "USB\\VID_2341&PID_8036&MI_01"}}),
    [](const testing::TestParamInfo<FailingCall> &info) { return std::string(info.param.call); });

}  // namespace
