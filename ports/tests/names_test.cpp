// SPDX-License-Identifier: MIT
// What else each port is known by, gathered in the walk that fills the
// records: a USB interface's own name and a Bluetooth port's far end.
#include "ComIdentity.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <functional>
#include <string>

using win32::ComPortInterface;
using win32::DeviceIdentity;
using win32::SimulatedMachine;

namespace {

const char devicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\";
const char outgoingId[] =
    "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F2E3D4C&0&98D331FC1234_C00000000";
const char incomingId[] =
    "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1F2E3D4C&0&000000000000_00000000";

ComPortInterface port(std::string portName, std::string instanceId) {
    ComPortInterface p{"\\\\?\\" + instanceId + "#" + portName + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                       "Port (" + portName + ")", "Port", std::nullopt, win32::portNameKey(portName)};
    p.identity.instanceId = std::move(instanceId);
    return p;
}

ComPortInterface bluetoothPort(std::string portName, std::string instanceId) {
    ComPortInterface p = port(portName, std::move(instanceId));
    p.friendlyName = "Standard Serial over Bluetooth link (" + portName + ")";
    p.description = "Standard Serial over Bluetooth link";
    return p;
}

// An interface of a composite USB device, its own description and its device's.
ComPortInterface usbInterface(std::string portName, std::optional<std::string> own,
                              std::optional<std::string> device) {
    ComPortInterface p = port(portName, "USB\\VID_2341&PID_8036&MI_02\\6&2d3f1a1&0&0002");
    p.identity.parentInstanceId = "USB\\VID_2341&PID_8036\\SER1";
    p.identity.busReportedDescription = std::move(own);
    p.identity.parentBusReportedDescription = std::move(device);
    return p;
}

// The paired device's entry, its name as Windows stores it.
void pair(SimulatedMachine &m, const std::string &address, const std::string &bytes, DWORD type = REG_BINARY) {
    m.registry.key(devicesKey + address).values.push_back({"Name", bytes, type});
}

struct Named {
    std::vector<ComInfo> records;
    std::vector<ComIdentity> identities;
    std::vector<ComOtherNames> names;
};

Named scanWithNames(int32_t capacity, int32_t verify = 0, bool identities = true) {
    Named s;
    s.records.resize(capacity);
    s.identities.resize(capacity);
    s.names.resize(capacity);
    int32_t filled = ComEnumPortsWithNames(s.records.data(), identities ? s.identities.data() : nullptr,
                                           s.names.data(), nullptr, capacity, verify);
    EXPECT_GE(filled, 0);
    s.records.resize(filled);
    s.identities.resize(filled);
    s.names.resize(filled);
    return s;
}

void expectNames(const ComOtherNames &n, const char *interfaceName, const char *address, const char *name,
                 int32_t incoming) {
    EXPECT_STREQ(n.szInterfaceName, interfaceName);
    EXPECT_STREQ(n.szBluetoothAddress, address);
    EXPECT_STREQ(n.szBluetoothName, name);
    EXPECT_EQ(n.bBluetoothIncoming, incoming);
}

TEST(BluetoothNames, TheOutgoingPortHasTheAddressAndNameTheIncomingNeither) {
    SimulatedMachine m;
    m.interfaces = {bluetoothPort("COM7", outgoingId), bluetoothPort("COM8", incomingId)};
    pair(m, "98d331fc1234", std::string("HC-05\0", 6));

    Named s = scanWithNames(2);

    ASSERT_EQ(s.names.size(), 2u);
    EXPECT_STREQ(s.records[0].szPortName, "COM7");
    expectNames(s.names[0], "", "98:d3:31:fc:12:34", "HC-05", 0);
    EXPECT_STREQ(s.records[1].szPortName, "COM8");
    expectNames(s.names[1], "", "", "", 1);
    EXPECT_EQ(m.callsTo("RegOpenKeyExA"), 1);  // the incoming port has no device to look up
    expectNothingOpen();
}

TEST(BluetoothNames, TheNameIsUtf8WithOrWithoutItsNul) {
    SimulatedMachine m;
    m.interfaces = {bluetoothPort("COM7", outgoingId)};
    pair(m, "98d331fc1234", "Pr\xC3\xBC" "fger\xC3\xA4t \xF0\x9F\x94\x8C");

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    EXPECT_STREQ(s.names[0].szBluetoothName, "Pr\xC3\xBC" "fger\xC3\xA4t \xF0\x9F\x94\x8C");
}

TEST(BluetoothNames, AVendorIdFormHasItsAddressAndAnUnpairedDeviceNoName) {
    SimulatedMachine m;
    m.interfaces = {bluetoothPort(
        "COM9", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&0002\\8&2B6C3F1A&0&001A7DDA7113_C00000000")};
    pair(m, "98d331fc1234", "Another device");

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    expectNames(s.names[0], "", "00:1a:7d:da:71:13", "", 0);
    expectNothingOpen();
}

// The longest Bluetooth name, 248 bytes, fills the field: it is cut where a
// character begins, never inside one.
TEST(BluetoothNames, ALongNameIsCutWhereACharacterBegins) {
    SimulatedMachine m;
    m.interfaces = {bluetoothPort("COM7", outgoingId)};
    const std::string name = std::string(246, 'n') + "\xC3\xA4";
    pair(m, "98d331fc1234", name);

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    EXPECT_EQ(std::string(s.names[0].szBluetoothName), std::string(246, 'n'));
}

TEST(BluetoothNames, AValueOfAnotherTypeOrTooLongIsNoName) {
    for (const auto &[type, bytes] : {std::pair<DWORD, std::string>{REG_SZ, "HC-05"},
                                      std::pair<DWORD, std::string>{REG_BINARY, std::string(257, 'n')}}) {
        SimulatedMachine m;
        m.interfaces = {bluetoothPort("COM7", outgoingId)};
        pair(m, "98d331fc1234", bytes, type);

        Named s = scanWithNames(1);

        ASSERT_EQ(s.names.size(), 1u);
        expectNames(s.names[0], "", "98:d3:31:fc:12:34", "", 0);
        expectNothingOpen();
    }
}

TEST(BluetoothNames, AFailedRegistryReadLeavesOnlyTheNameUnknown) {
    for (const char *call : {"RegOpenKeyExA", "RegQueryValueExA"}) {
        SimulatedMachine m;
        m.interfaces = {bluetoothPort("COM7", outgoingId)};
        pair(m, "98d331fc1234", "HC-05");
        // The names' registry reads come after every read of the port's own.
        m.onCall = [&m, call](std::string_view name) {
            if (name == call && m.callsTo("SetupDiGetDeviceInstanceIdA") > 0 && m.failCall == 0)
                m.failCall = static_cast<int>(m.calls.size());
        };

        Named s = scanWithNames(1);

        SCOPED_TRACE(call);
        ASSERT_EQ(s.names.size(), 1u);
        EXPECT_GT(m.failCall, 0);
        EXPECT_STREQ(s.records[0].szPortName, "COM7");
        expectNames(s.names[0], "", "98:d3:31:fc:12:34", "", 0);
        expectNothingOpen();
    }
}

struct InterfaceCase {
    const char *name;
    std::optional<std::string> own, device;
    const char *interfaceName;
};

class InterfaceNames : public testing::TestWithParam<InterfaceCase> {};

TEST_P(InterfaceNames, AreTheInterfacesDescriptionWhereItDiffersFromItsDevices) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", GetParam().own, GetParam().device)};

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    expectNames(s.names[0], GetParam().interfaceName, "", "", 0);
    EXPECT_STREQ(s.identities[0].szProduct, GetParam().own.value_or("").substr(0, 127).c_str());
    expectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Cases, InterfaceNames,
    testing::Values(InterfaceCase{"OwnName", "CMSIS-DAP UART", "Debug Probe", "CMSIS-DAP UART"},
                    InterfaceCase{"DevicesName", "Debug Probe", "Debug Probe", ""},
                    // A text that only begins the same is another.
                    InterfaceCase{"LongerThanTheDevices", "Debug Probe UART", "Debug Probe", "Debug Probe UART"},
                    InterfaceCase{"ShorterThanTheDevices", "Debug", "Debug Probe", "Debug"},
                    InterfaceCase{"OutsideAscii", "Schnittstelle f\xC3\xBCr Pr\xC3\xBC" "fger\xC3\xA4t", "Pr\xC3\xBC" "fger\xC3\xA4t",
                                  "Schnittstelle f\xC3\xBCr Pr\xC3\xBC" "fger\xC3\xA4t"},
                    InterfaceCase{"DeviceTellsNone", "CMSIS-DAP UART", std::nullopt, ""},
                    InterfaceCase{"InterfaceTellsNone", std::nullopt, "Debug Probe", ""},
                    InterfaceCase{"DeviceTooLongToRead", "CMSIS-DAP UART", std::string(300, 'D'), ""}),
    [](const testing::TestParamInfo<InterfaceCase> &info) { return std::string(info.param.name); });

// The field's whole 127 bytes, for the case that fills it.
TEST(InterfaceName, ALongNameFillsItsField) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", std::string(200, 'I'), "Debug Probe")};

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    EXPECT_EQ(std::string(s.names[0].szInterfaceName), std::string(127, 'I'));
}

TEST(InterfaceName, ADeviceThatIsNoInterfaceOrWhoseParentIsAnotherDeviceHasNone) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", "CMSIS-DAP UART", "USB Hub"), usbInterface("COM6", "USB Serial", "Hub")};
    m.interfaces[0].identity.parentInstanceId = "USB\\VID_05E3&PID_0610\\HUB0001";
    m.interfaces[1].identity.instanceId = "USB\\VID_2341&PID_0043\\85736323838351F0E1F1";

    Named s = scanWithNames(2);

    ASSERT_EQ(s.names.size(), 2u);
    expectNames(s.names[0], "", "", "", 0);
    expectNames(s.names[1], "", "", "", 0);
    EXPECT_EQ(m.callsTo("CM_Get_DevNode_PropertyW"), 0);
}

TEST(InterfaceName, AFailedReadOfTheDevicesDescriptionLeavesOnlyTheNameUnknown) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", "CMSIS-DAP UART", "Debug Probe")};
    m.onCall = [&m](std::string_view call) {
        if (call == "CM_Get_DevNode_PropertyW" && m.failCall == 0) m.failCall = static_cast<int>(m.calls.size());
    };

    Named s = scanWithNames(1);

    ASSERT_EQ(s.names.size(), 1u);
    EXPECT_GT(m.failCall, 0);
    expectNames(s.names[0], "", "", "", 0);
    EXPECT_STREQ(s.identities[0].szSerialNumber, "SER1");
    EXPECT_STREQ(s.identities[0].szProduct, "CMSIS-DAP UART");
}

TEST(Names, AreGatheredWithoutIdentitiesToo) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", "CMSIS-DAP UART", "Debug Probe"), bluetoothPort("COM7", outgoingId)};
    pair(m, "98d331fc1234", "HC-05");

    Named s = scanWithNames(2, 0, false);

    ASSERT_EQ(s.names.size(), 2u);
    expectNames(s.names[0], "CMSIS-DAP UART", "", "", 0);
    expectNames(s.names[1], "", "98:d3:31:fc:12:34", "HC-05", 0);
    EXPECT_EQ(s.identities[0].nVendorId, 0);  // not asked for: left as it was
}

TEST(Names, ScansWithoutNamesMakeNoNameCall) {
    SimulatedMachine m;
    m.interfaces = {usbInterface("COM5", "CMSIS-DAP UART", "Debug Probe"), bluetoothPort("COM7", outgoingId)};
    pair(m, "98d331fc1234", "HC-05");
    ComInfo records[2];
    ComIdentity identities[2];
    ComOtherNames names[2];

    ASSERT_EQ(ComEnumPorts(records, 2, 0), 2);
    ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 2, 0), 2);
    ASSERT_EQ(ComEnumPortsWithNames(nullptr, nullptr, names, nullptr, 0, 0), 2);  // counting fills nothing
    EXPECT_EQ(m.callsTo("CM_Get_DevNode_PropertyW"), 0);
    // No paired device's key is opened, only SERIALCOMM's by the count: a
    // fill whose records the interfaces fill has no room for more.
    EXPECT_EQ(m.callsTo("RegOpenKeyExA"), 1);
    EXPECT_STREQ(identities[0].szProduct, "CMSIS-DAP UART");
}

TEST(Names, VerificationKeepsTheNamesWithTheirRecord) {
    SimulatedMachine m;
    m.interfaces = {bluetoothPort("COM7", outgoingId), bluetoothPort("COM8", incomingId),
                    usbInterface("COM5", "CMSIS-DAP UART", "Debug Probe")};
    pair(m, "98d331fc1234", "HC-05");
    // Bluetooth paths are cut to the record, so those ports open by their names.
    m.addDeviceFile("\\\\.\\COM7", ERROR_SHARING_VIOLATION);
    m.addDeviceFile("\\\\.\\COM8");
    m.addDeviceFile(m.interfaces[2].devicePath);

    Named s = scanWithNames(3, 1);

    ASSERT_EQ(s.records.size(), 2u);
    EXPECT_STREQ(s.records[0].szPortName, "COM8");
    expectNames(s.names[0], "", "", "", 1);
    EXPECT_STREQ(s.records[1].szPortName, "COM5");
    expectNames(s.names[1], "CMSIS-DAP UART", "", "", 0);
}

// Every byte of a field after its text is zero.
template <size_t size> void expectClearPastTheText(const char (&field)[size]) {
    for (size_t i = std::strlen(field); i < size; ++i) ASSERT_EQ(field[i], '\0') << "byte " << i;
}

// Room for many ports costs only what is filled, on every generation; the
// older ones tell no names.
struct Generation {
    const char *name;
    std::function<void(SimulatedMachine &)> build;
    bool namesKnown;
};

class NamesRoomForMany : public testing::TestWithParam<Generation> {};

TEST_P(NamesRoomForMany, FilledNamesAreClearedAndTheRestLeftAsTheyWere) {
    SimulatedMachine m;
    GetParam().build(m);
    ComInfo records[3];
    ComOtherNames names[3];
    std::memset(names, 0x5A, sizeof names);

    ASSERT_EQ(ComEnumPortsWithNames(records, nullptr, names, nullptr, 3, 0), 1);

    if (GetParam().namesKnown)
        expectNames(names[0], "", "98:d3:31:fc:12:34", "HC-05", 0);
    else
        expectNames(names[0], "", "", "", 0);
    expectClearPastTheText(names[0].szInterfaceName);
    expectClearPastTheText(names[0].szBluetoothAddress);
    expectClearPastTheText(names[0].szBluetoothName);
    for (size_t i = sizeof(ComOtherNames); i < sizeof names; ++i)
        ASSERT_EQ(reinterpret_cast<unsigned char *>(names)[i], 0x5A) << "names byte " << i;
}

INSTANTIATE_TEST_SUITE_P(
    EveryGeneration, NamesRoomForMany,
    testing::Values(Generation{"DeviceInterfaces",
                               [](SimulatedMachine &m) {
                                   m.interfaces = {bluetoothPort("COM7", outgoingId)};
                                   pair(m, "98d331fc1234", "HC-05");
                               },
                               true},
                    Generation{"DeviceNames",
                               [](SimulatedMachine &m) {
                                   m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
                                   m.addDeviceFile("\\\\.\\COM1");
                               },
                               false},
                    Generation{"EnumTree",
                               [](SimulatedMachine &m) {
                                   m.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
                                   m.registry.key("Enum\\ACPI\\*PNP0501\\0").setText("PORTNAME", "COM2");
                               },
                               false}),
    [](const testing::TestParamInfo<Generation> &info) { return std::string(info.param.name); });

// Whichever call of a scan with names fails, every key and set is closed again.
TEST(Names, EveryFailingCallLeavesNothingOpen) {
    auto build = [](SimulatedMachine &m) {
        m.interfaces = {bluetoothPort("COM7", outgoingId), bluetoothPort("COM8", incomingId),
                        usbInterface("COM5", "CMSIS-DAP UART", "Debug Probe")};
        pair(m, "98d331fc1234", "HC-05");
    };
    int callsInScan = 0;
    {
        SimulatedMachine m;
        build(m);
        scanWithNames(3);
        m.calls.clear();
        Named clean = scanWithNames(3);
        ASSERT_EQ(clean.names.size(), 3u);
        callsInScan = static_cast<int>(m.calls.size());
        EXPECT_EQ(m.callsTo("RegOpenKeyExA"), 1);
        EXPECT_EQ(m.callsTo("CM_Get_DevNode_PropertyW"), 1);
    }
    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        build(m);
        m.failCall = k;
        Named s = scanWithNames(3);
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " +
                     (k <= int(m.calls.size()) ? m.calls[k - 1] : std::string("?")));
        expectNothingOpen();
        for (const ComOtherNames &n : s.names) {
            EXPECT_NE(std::memchr(n.szInterfaceName, '\0', sizeof n.szInterfaceName), nullptr);
            EXPECT_NE(std::memchr(n.szBluetoothAddress, '\0', sizeof n.szBluetoothAddress), nullptr);
            EXPECT_NE(std::memchr(n.szBluetoothName, '\0', sizeof n.szBluetoothName), nullptr);
        }
    }
}

}  // namespace
