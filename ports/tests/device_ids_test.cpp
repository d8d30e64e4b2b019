// SPDX-License-Identifier: MIT
// What Windows device ids tell of a USB device, read from the forms that occur.
#include "DeviceIds.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

struct InstanceCase {
    const char *name;
    const char *instanceId;
    int32_t vendorId, productId, interfaceNumber;
    const char *serialNumber;
    bool serialInParent;
};

class InstanceIds : public testing::TestWithParam<InstanceCase> {};

TEST_P(InstanceIds, GiveIdsSerialAndInterface) {
    const InstanceCase &c = GetParam();
    DeviceIds ids = ReadInstanceId(c.instanceId);
    EXPECT_EQ(ids.vendorId, c.vendorId);
    EXPECT_EQ(ids.productId, c.productId);
    EXPECT_EQ(ids.interfaceNumber, c.interfaceNumber);
    EXPECT_EQ(std::string(ids.serialNumber), c.serialNumber);
    EXPECT_EQ(ids.serialInParent, c.serialInParent);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, InstanceIds,
    testing::Values(
        InstanceCase{"PlainUsbDevice", "USB\\VID_2341&PID_0043\\85736323838351F0E1F1", 0x2341, 0x0043, -1,
                     "85736323838351F0E1F1", false},
        InstanceCase{"CompositeInterface", "USB\\VID_2341&PID_8036&MI_00\\6&2d3f1a1&0&0000", 0x2341, 0x8036, 0, "",
                     true},
        InstanceCase{"CompositeInterfaceInHex", "USB\\VID_1366&PID_0105&MI_0A\\7&1&0&000A", 0x1366, 0x0105, 10, "",
                     true},
        InstanceCase{"WindowsMadeInstance", "USB\\VID_1A86&PID_7523\\5&1c6b1ad0&0&2", 0x1a86, 0x7523, -1, "", false},
        InstanceCase{"FtdiFirstChannel", "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001, 0, "A50285BI",
                     false},
        InstanceCase{"FtdiSecondChannel", "FTDIBUS\\VID_0403+PID_6010+FT4ZQ3B3B\\0000", 0x0403, 0x6010, 1, "FT4ZQ3B3",
                     false},
        InstanceCase{"FtdiWithoutSerial", "FTDIBUS\\VID_0403+PID_6001+6&2b9d8b41&0&2\\0000", 0x0403, 0x6001, -1, "",
                     false},
        InstanceCase{"LowerCaseLetters", "usb\\vid_10c4&pid_ea60\\0001", 0x10c4, 0xea60, -1, "0001", false},
        InstanceCase{"AcpiPortHasNoSerial", "ACPI\\PNP0501\\1", -1, -1, -1, "", false},
        InstanceCase{"RootEnumerated", "ROOT\\PORTS\\0000", -1, -1, -1, "", false},
        InstanceCase{"BadHexInVendor", "USB\\VID_XY12&PID_0043\\ABC", -1, 0x0043, -1, "", false},
        InstanceCase{"ShortProductId", "USB\\VID_2341&PID_43\\ABC", 0x2341, -1, -1, "", false},
        InstanceCase{"LongVendorId", "USB\\VID_23410&PID_0043\\ABC", -1, 0x0043, -1, "", false},
        InstanceCase{"EmptyVendorId", "USB\\VID_&PID_0043\\ABC", -1, 0x0043, -1, "", false},
        InstanceCase{"SignedVendorId", "USB\\VID_+341&PID_0043\\ABC", -1, 0x0043, -1, "", false},
        InstanceCase{"OneDigitInterface", "USB\\VID_2341&PID_8036&MI_0\\6&2d3f1a1&0&0000", 0x2341, 0x8036, -1, "",
                     false},
        InstanceCase{"MixedCaseHexAndPrefixes", "Usb\\Vid_aBcD&pId_Ef01&mI_0b\\7&1&0&000B", 0xabcd, 0xef01, 11, "",
                     true},
        InstanceCase{"FtdiEnumeratorInAnyCase", "ftdiBus\\VID_0403+PID_6001+A50285BIA\\0000", 0x0403, 0x6001, 0,
                     "A50285BI", false},
        InstanceCase{"FtdiLikeEnumeratorIsNotFtdi", "FTDIBUSX\\VID_0403+PID_6001+A50285BIA\\0000", -1, -1, -1, "",
                     false},
        InstanceCase{"NoInstancePart", "USB\\VID_2341&PID_0043", 0x2341, 0x0043, -1, "", false},
        InstanceCase{"NoSeparatorAtAll", "VID_2341&PID_0043", -1, -1, -1, "", false},
        InstanceCase{"Empty", "", -1, -1, -1, "", false}),
    [](const testing::TestParamInfo<InstanceCase> &info) { return std::string(info.param.name); });

struct HardwareCase {
    const char *name;
    const char *hardwareId;
    int32_t vendorId, productId;
};

class HardwareIds : public testing::TestWithParam<HardwareCase> {};

TEST_P(HardwareIds, FillTheIdsTheInstanceIdLacks) {
    const HardwareCase &c = GetParam();
    DeviceIds ids;
    ReadHardwareId(c.hardwareId, ids);
    EXPECT_EQ(ids.vendorId, c.vendorId);
    EXPECT_EQ(ids.productId, c.productId);
    EXPECT_EQ(ids.interfaceNumber, -1);  // only the instance id tells the interface
}

INSTANTIATE_TEST_SUITE_P(
    Forms, HardwareIds,
    testing::Values(HardwareCase{"UsbWithRevision", "USB\\VID_0403&PID_6001&REV_0600", 0x0403, 0x6001},
                    HardwareCase{"FtdiPort", "FTDIBUS\\COMPORT&VID_0403&PID_6001", 0x0403, 0x6001},
                    HardwareCase{"CompositeInterface", "USB\\VID_2341&PID_8036&MI_02", 0x2341, 0x8036},
                    HardwareCase{"Acpi", "ACPI\\PNP0501", -1, -1},
                    HardwareCase{"NoEnumerator", "*PNP0501", -1, -1}),
    [](const testing::TestParamInfo<HardwareCase> &info) { return std::string(info.param.name); });

TEST(HardwareIds, KeepIdsTheInstanceIdGave) {
    DeviceIds ids;
    ids.vendorId = 0x2341;
    ReadHardwareId("USB\\VID_1111&PID_2222", ids);
    EXPECT_EQ(ids.vendorId, 0x2341);
    EXPECT_EQ(ids.productId, 0x2222);
}

struct LocationCase {
    const char *name;
    const char *path;
    int32_t interfaceNumber;
    const char *location;  // empty: not a USB path
};

class LocationPaths : public testing::TestWithParam<LocationCase> {};

TEST_P(LocationPaths, BecomeLinuxUsbPaths) {
    const LocationCase &c = GetParam();
    char out[128];
    std::memset(out, 'x', sizeof out);
    EXPECT_EQ(UsbLocation(c.path, c.interfaceNumber, out, sizeof out), c.location[0] != '\0');
    EXPECT_STREQ(out, c.location);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, LocationPaths,
    testing::Values(
        LocationCase{"HubPort", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)", -1, "1-1.2"},
        LocationCase{"WithInterfaceFromIds", "PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)", 1, "1-3:1.1"},
        LocationCase{"CompositeFunction", "PCIROOT(0)#PCI(1D00)#USBROOT(1)#USB(4)#USBMI(2)", -1, "2-4:1.2"},
        LocationCase{"FunctionOverIds", "PCIROOT(0)#PCI(1D00)#USBROOT(0)#USB(4)#USBMI(2)", 0, "1-4:1.2"},
        LocationCase{"DeepHubs", "USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)#USB(5)", -1, "1-1.2.3.4.5"},
        LocationCase{"AcpiPath", "ACPI(_SB_)#ACPI(PCI0)#ACPI(XHC_)#ACPI(RHUB)#ACPI(HS01)", 0, ""},
        LocationCase{"RootHubOnly", "PCIROOT(0)#PCI(1400)#USBROOT(0)", -1, ""},
        LocationCase{"BadPortNumber", "USBROOT(0)#USB(x)", -1, ""},
        LocationCase{"UnclosedPart", "USBROOT(0)#USB(1", -1, ""},
        LocationCase{"Empty", "", -1, ""}),
    [](const testing::TestParamInfo<LocationCase> &info) { return std::string(info.param.name); });

TEST(LocationPaths, TooLongForTheFieldGiveNothingRatherThanAPart) {
    char out[8];
    EXPECT_FALSE(UsbLocation("USBROOT(0)#USB(1)#USB(2)#USB(3)#USB(4)", 0, out, sizeof out));
    EXPECT_STREQ(out, "");
    EXPECT_TRUE(UsbLocation("USBROOT(0)#USB(1)#USB(2)", -1, out, sizeof out));
    EXPECT_STREQ(out, "1-1.2");
}

struct BluetoothCase {
    const char *name;
    const char *instanceId;
    bool bluetooth, incoming;
    const char *address;
};

class BluetoothInstanceIds : public testing::TestWithParam<BluetoothCase> {};

TEST_P(BluetoothInstanceIds, GiveTheFarEndsAddress) {
    const BluetoothCase &c = GetParam();
    BluetoothIds ids = ReadBluetoothId(c.instanceId);
    EXPECT_EQ(ids.bluetooth, c.bluetooth);
    EXPECT_EQ(ids.incoming, c.incoming);
    EXPECT_STREQ(ids.address, c.address);
}

INSTANTIATE_TEST_SUITE_P(
    Forms, BluetoothInstanceIds,
    testing::Values(
        BluetoothCase{"Outgoing",
                      "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F2E3D4C&0&98D331FC1234_C00000000",
                      true, false, "98d331fc1234"},
        BluetoothCase{"OutgoingWithVendorIds",
                      "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&0002\\8&2B6C3F1A&0&001A7DDA7113_C00000000",
                      true, false, "001a7dda7113"},
        BluetoothCase{"Incoming",
                      "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1F2E3D4C&0&000000000000_00000000",
                      true, true, ""},
        BluetoothCase{"LowerCaseEnumerator", "bthenum\\{00001101-0000-1000-8000-00805f9b34fb}_localmfg&0002\\7&1&0&98d331FC1234_c00000000",
                      true, false, "98d331fc1234"},
        BluetoothCase{"InstanceWithoutAmpersand", "BTHENUM\\X\\98D331FC1234_C00000000", true, false, "98d331fc1234"},
        // Not the last part's, nor of another enumerator.
        BluetoothCase{"AddressOfTheDeviceNode", "BTHENUM\\Dev_98D331FC1234\\7&1F2E3D4C&0&BLUETOOTHDEVICE", false, false,
                      ""},
        BluetoothCase{"UsbDevice", "USB\\VID_0A5C&PID_21E8\\5CF3707AD674_C0", false, false, ""},
        BluetoothCase{"BthEnumLikeEnumerator", "BTHENUMX\\X\\7&1&0&98D331FC1234_C00000000", false, false, ""},
        BluetoothCase{"ElevenDigits", "BTHENUM\\X\\7&1&0&98D331FC123_C00000000", false, false, ""},
        BluetoothCase{"ThirteenDigits", "BTHENUM\\X\\7&1&0&98D331FC12345_C00000000", false, false, ""},
        BluetoothCase{"NotHex", "BTHENUM\\X\\7&1&0&98D331FC12G4_C00000000", false, false, ""},
        BluetoothCase{"SignInsideTheDigits", "BTHENUM\\X\\7&1&0&98D331+C1234_C00000000", false, false, ""},
        BluetoothCase{"NoUnderscore", "BTHENUM\\X\\7&1&0&98D331FC1234", false, false, ""},
        BluetoothCase{"WithoutInstance", "BTHENUM\\98D331FC1234_C00000000", false, false, ""},
        BluetoothCase{"Empty", "", false, false, ""}),
    [](const testing::TestParamInfo<BluetoothCase> &info) { return std::string(info.param.name); });

}  // namespace
