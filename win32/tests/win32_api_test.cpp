// SPDX-License-Identifier: MIT
// The Win32 functions keep the contract that callers on Windows rely on:
// sizes passed in and out, the error codes, no terminator added to values.
#include <simulated_machine.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <gtest/gtest.h>

#include <cstddef>
#include <cstring>
#include <string>
#include <vector>

using win32::SimulatedMachine;

namespace {

const DWORD sentinel = 0xdeadbeef;

const GUID comPortClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

struct OpenKey {
    HKEY hKey = nullptr;
    ~OpenKey() {
        if (hKey) RegCloseKey(hKey);
    }
};

TEST(Registry, QueryValueAnswersMoreDataAndTheSizeWhenTheValueDoesNotFit) {
    SimulatedMachine m;
    m.registry.key("Enum\\X").setBytes("Five", "12345");
    OpenKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "enum\\x", 0, KEY_READ, &key.hKey), ERROR_SUCCESS);

    char buffer[8];
    std::memset(buffer, '.', sizeof buffer);
    DWORD size = 4;
    EXPECT_EQ(RegQueryValueExA(key.hKey, "five", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_MORE_DATA);
    EXPECT_EQ(size, 5u);
    // As on Windows, the failed query wrote into the buffer: here, no answer and no terminator.
    EXPECT_EQ(std::memchr(buffer, '\0', 4), nullptr);
    EXPECT_NE(std::string(buffer, 4), "1234");
    EXPECT_EQ(std::string(buffer + 4, 4), "....");

    size = 5;
    DWORD type = sentinel;
    EXPECT_EQ(RegQueryValueExA(key.hKey, "Five", nullptr, &type, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_SUCCESS);
    EXPECT_EQ(size, 5u);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(std::string(buffer, 6), "12345.");  // no terminator of its own

    size = sizeof buffer;
    EXPECT_EQ(RegQueryValueExA(key.hKey, "Missing", nullptr, nullptr, reinterpret_cast<LPBYTE>(buffer), &size),
              ERROR_FILE_NOT_FOUND);
}

TEST(Registry, EnumKeyCountsTheTerminatorInAndNotOut) {
    SimulatedMachine m;
    m.registry.key("Enum\\ABC");
    m.registry.key("Enum\\" + std::string(127, 'L'));
    OpenKey key;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_READ, &key.hKey), ERROR_SUCCESS);

    char name[128];
    DWORD length = 3;  // no room for the terminator
    EXPECT_EQ(RegEnumKeyExA(key.hKey, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = 4;
    EXPECT_EQ(RegEnumKeyExA(key.hKey, 0, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_STREQ(name, "ABC");
    EXPECT_EQ(length, 3u);

    // A length left over from the shorter name refuses the longer one.
    EXPECT_EQ(RegEnumKeyExA(key.hKey, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_MORE_DATA);
    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key.hKey, 1, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_SUCCESS);
    EXPECT_EQ(length, 127u);

    length = sizeof name;
    EXPECT_EQ(RegEnumKeyExA(key.hKey, 2, name, &length, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
}

TEST(Registry, OpenFailsForMissingLockedAndInvalidKeys) {
    SimulatedMachine m;
    m.registry.key("Enum\\Locked").failsToOpen = true;
    HKEY hKey = nullptr;

    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\Missing", 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
    EXPECT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum\\Locked", 0, KEY_READ, &hKey), ERROR_ACCESS_DENIED);
    EXPECT_EQ(RegOpenKeyExA(reinterpret_cast<HKEY>(0x1234), "Enum", 0, KEY_READ, &hKey), ERROR_INVALID_HANDLE);
    EXPECT_EQ(RegCloseKey(reinterpret_cast<HKEY>(0x1234)), ERROR_INVALID_HANDLE);
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

// Registry names match in any ASCII letter case and in nothing else, whether
// the key has few subkeys or enough for an index of them.
class RegistryNames : public testing::TestWithParam<int> {};

TEST_P(RegistryNames, MatchInAnyAsciiLetterCaseOnly) {
    SimulatedMachine m;
    for (int i = 0; i < GetParam(); ++i) m.registry.key("Enum\\Bus\\Filler" + std::to_string(i));
    for (const char *name : {"PortKey", "@home", "[x]", "\xC4rger"}) m.registry.key(std::string("Enum\\Bus\\") + name);
    m.registry.key("Enum\\Bus\\PortKey").setText("PortName", "COM1");
    OpenKey bus;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "ENUM\\bus", 0, KEY_READ, &bus.hKey), ERROR_SUCCESS);

    for (const char *name : {"PortKey", "portkey", "PORTKEY", "pORTkEY", "@HOME", "[X]", "\xC4RGER"}) {
        SCOPED_TRACE(name);
        OpenKey key;
        EXPECT_EQ(RegOpenKeyExA(bus.hKey, name, 0, KEY_READ, &key.hKey), ERROR_SUCCESS);
    }
    // '`', '{' and 0xE4 are '@', '[' and 0xC4 with the bit that folds ASCII letters.
    for (const char *name : {"`home", "{x}", "\xE4rger", "PortKe", "PortKeys", "Port Key"}) {
        SCOPED_TRACE(name);
        HKEY hKey = nullptr;
        EXPECT_EQ(RegOpenKeyExA(bus.hKey, name, 0, KEY_READ, &hKey), ERROR_FILE_NOT_FOUND);
    }

    OpenKey port;
    ASSERT_EQ(RegOpenKeyExA(bus.hKey, "portKEY", 0, KEY_READ, &port.hKey), ERROR_SUCCESS);
    char text[8] = {};
    DWORD size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(port.hKey, "PORTNAME", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_SUCCESS);
    EXPECT_STREQ(text, "COM1");
    size = sizeof text;
    EXPECT_EQ(RegQueryValueExA(port.hKey, "PortNam", nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size),
              ERROR_FILE_NOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Siblings, RegistryNames, testing::Values(0, 40),
                         [](const testing::TestParamInfo<int> &info) { return std::to_string(info.param) + "more"; });

TEST(Registry, SettingAValueInOtherLetterCaseReplacesIt) {
    win32::RegistryKey key;
    key.setText("PortName", "COM1");
    key.setText("PORTNAME", "COM2");
    ASSERT_EQ(key.values.size(), 1u);
    EXPECT_EQ(key.values[0].data, std::string("COM2", 5));
    ASSERT_NE(key.findValue("portname"), nullptr);
    EXPECT_EQ(key.findValue("portnames"), nullptr);
}

TEST(Library, TheSetupLibraryLoadsByItsNameInAnyCase) {
    SimulatedMachine m;
    EXPECT_NE(LoadLibraryA("setupapi.dll"), nullptr);
    EXPECT_NE(LoadLibraryA("SetupAPI.DLL"), nullptr);
    for (const char *name : {"setupapi.dl", "setupapi.dll ", "cfgmgr32.dll"}) {
        SCOPED_TRACE(name);
        EXPECT_EQ(LoadLibraryA(name), nullptr);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_MOD_NOT_FOUND});
    }
}

class DeviceInfoSet : public testing::Test {
protected:
    DeviceInfoSet() {
        m.interfaces = {{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Communications Port (COM1)",
                         std::nullopt, std::string(255, 'L'), win32::portNameKey("COM1")}};
        hDevInfo = SetupDiGetClassDevsA(&comPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        interfaceData.cbSize = sizeof interfaceData;
        devInfo.cbSize = sizeof devInfo;
    }
    ~DeviceInfoSet() override {
        SetupDiDestroyDeviceInfoList(hDevInfo);
        EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    }

    SimulatedMachine m;
    HDEVINFO hDevInfo;
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    SP_DEVINFO_DATA devInfo = {};
};

TEST_F(DeviceInfoSet, EnumerationEndsWithNoMoreItemsAndChecksCbSize) {
    ASSERT_NE(hDevInfo, INVALID_HANDLE_VALUE);
    EXPECT_TRUE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &interfaceData));
    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 1, &interfaceData));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NO_MORE_ITEMS});

    SP_DEVICE_INTERFACE_DATA wrongSize = {};
    wrongSize.cbSize = sizeof wrongSize + 4;
    EXPECT_FALSE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &wrongSize));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER});
}

TEST_F(DeviceInfoSet, DetailChecksCbSizeAndFailsWhenThePathDoesNotFit) {
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &interfaceData));
    const std::string &path = m.interfaces[0].devicePath;
    const DWORD fits = DWORD(offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath) + path.size() + 1);
    alignas(8) char buffer[512];
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);

    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A) + 1;
    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, fits, nullptr, &devInfo));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_USER_BUFFER});

    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, fits - 1, &required, &devInfo));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_EQ(required, fits);

    EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, fits, nullptr, &devInfo));
    EXPECT_EQ(std::string(detail->DevicePath), path);
}

TEST_F(DeviceInfoSet, PropertiesFailWhenAbsentOrTooLongForTheBuffer) {
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &interfaceData));
    alignas(8) char buffer[512];
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, sizeof buffer, nullptr, &devInfo));

    BYTE text[256];
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_FRIENDLYNAME, nullptr, text, 256, nullptr));
    EXPECT_STREQ(reinterpret_cast<char *>(text), "Communications Port (COM1)");
    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_DEVICEDESC, nullptr, text, 256, nullptr));
    EXPECT_NE(GetLastError(), sentinel);
    // 255 characters and the terminator fill 256 bytes exactly; 255 bytes are one short.
    EXPECT_TRUE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_LOCATION_INFORMATION, nullptr, text, 256,
                                                  nullptr));
    std::memset(text, 0, sizeof text);
    DWORD required = 0;
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_LOCATION_INFORMATION, nullptr, text, 255,
                                                   &required));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_EQ(required, 256u);  // the size a second read needs, as Windows tells it
    EXPECT_EQ(std::memchr(text, '\0', 255), nullptr);  // written into, with no terminator
    EXPECT_EQ(text[255], 0);

    HKEY hKey = SetupDiOpenDevRegKey(hDevInfo, &devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    ASSERT_NE(hKey, reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE));
    EXPECT_EQ(win32::openHandles().keys, 1);
    RegCloseKey(hKey);
}

// A composite device's interface: its identity, and the parent device node.
class IdentityCalls : public testing::Test {
protected:
    IdentityCalls() {
        win32::ComPortInterface port{"\\\\?\\USB#VID_2341&PID_8036&MI_00#6&2d&0&0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                                     "USB Serial Device (COM5)", "USB Serial Device", std::nullopt,
                                     win32::portNameKey("COM5")};
        port.identity = {"USB\\VID_2341&PID_8036&MI_00\\6&2d&0&0000", "USB\\VID_2341&PID_8036\\SER1",
                         {"USB\\VID_2341&PID_8036&MI_00", "USB\\CLASS_02"}, "Maker",
                         "Pr\xC3\xBC" "f \xF0\x9F\x94\x8C \xFF", {}};
        port.identity.parentBusReportedDescription = "Board";
        m.interfaces = {port};
        hDevInfo = SetupDiGetClassDevsA(&comPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        devInfo.cbSize = sizeof devInfo;
        alignas(8) char buffer[512];
        auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        EXPECT_TRUE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &interfaceData));
        EXPECT_TRUE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, sizeof buffer, nullptr, &devInfo));
    }
    ~IdentityCalls() override {
        if (hDevInfo != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(hDevInfo);
        EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    }

    SimulatedMachine m;
    HDEVINFO hDevInfo;
    SP_DEVINFO_DATA devInfo = {};
};

TEST_F(IdentityCalls, InstanceIdAnswersItsSizeWhenItDoesNotFit) {
    const std::string id = "USB\\VID_2341&PID_8036&MI_00\\6&2d&0&0000";
    char text[64];
    DWORD required = 0;
    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiGetDeviceInstanceIdA(hDevInfo, &devInfo, text, DWORD(id.size()), &required));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_EQ(required, id.size() + 1);
    EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(hDevInfo, &devInfo, text, DWORD(id.size() + 1), nullptr));
    EXPECT_EQ(std::string(text), id);
}

TEST_F(IdentityCalls, HardwareIdsAreAMultiStringAndTheManufacturerAText) {
    BYTE bytes[128];
    DWORD type = 0, required = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_HARDWAREID, &type, bytes, sizeof bytes,
                                                  &required));
    const std::string expected("USB\\VID_2341&PID_8036&MI_00\0USB\\CLASS_02\0\0", 42);
    EXPECT_EQ(type, DWORD{REG_MULTI_SZ});
    EXPECT_EQ(required, expected.size());
    EXPECT_EQ(std::string(reinterpret_cast<char *>(bytes), required), expected);
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_MFG, &type, bytes, sizeof bytes, nullptr));
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_STREQ(reinterpret_cast<char *>(bytes), "Maker");
    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(hDevInfo, &devInfo, SPDRP_LOCATION_PATHS, &type, bytes,
                                                   sizeof bytes, nullptr));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_DATA});  // none known
}

TEST_F(IdentityCalls, BusReportedDescriptionIsUtf16AndOtherKeysAreNotFound) {
    const DEVPROPKEY description = {{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};
    const DEVPROPKEY other = {description.fmtid, 2};
    WCHAR wide[32];
    DEVPROPTYPE type = 0;
    DWORD required = 0;
    ASSERT_TRUE(SetupDiGetDevicePropertyW(hDevInfo, &devInfo, &description, &type, reinterpret_cast<PBYTE>(wide),
                                          sizeof wide, &required, 0));
    EXPECT_EQ(type, DEVPROPTYPE{DEVPROP_TYPE_STRING});
    // "Prüf", a character past U+FFFF as a surrogate pair, a byte that is no UTF-8 as U+FFFD, the terminator.
    const WCHAR expected[] = {'P', 'r', 0xFC, 'f', ' ', 0xD83D, 0xDD0C, ' ', 0xFFFD, 0};
    EXPECT_EQ(required, sizeof expected);
    EXPECT_EQ(std::memcmp(wide, expected, sizeof expected), 0);

    SetLastError(sentinel);
    EXPECT_FALSE(SetupDiGetDevicePropertyW(hDevInfo, &devInfo, &description, &type, reinterpret_cast<PBYTE>(wide),
                                           sizeof expected - 1, &required, 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    EXPECT_FALSE(SetupDiGetDevicePropertyW(hDevInfo, &devInfo, &other, &type, reinterpret_cast<PBYTE>(wide),
                                           sizeof wide, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_FOUND});
    EXPECT_FALSE(SetupDiGetDevicePropertyW(hDevInfo, &devInfo, &description, &type, reinterpret_cast<PBYTE>(wide),
                                           sizeof wide, nullptr, 1));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_FLAGS});
    EXPECT_FALSE(SetupDiGetDevicePropertyW(hDevInfo, &devInfo, &description, nullptr, reinterpret_cast<PBYTE>(wide),
                                           sizeof wide, nullptr, 0));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER});
}

TEST_F(IdentityCalls, DeviceNodesLeadToTheParentAndNoFurther) {
    DEVINST parent = 0, grandparent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, devInfo.DevInst, 0), DWORD{CR_SUCCESS});
    EXPECT_NE(parent, devInfo.DevInst);
    EXPECT_EQ(CM_Get_Parent(&grandparent, parent, 0), DWORD{CR_NO_SUCH_DEVNODE});
    EXPECT_EQ(CM_Get_Parent(&grandparent, 0, 0), DWORD{CR_INVALID_DEVNODE});
    EXPECT_EQ(CM_Get_Parent(nullptr, devInfo.DevInst, 0), DWORD{CR_INVALID_POINTER});

    char id[MAX_DEVICE_ID_LEN + 1];
    const std::string parentId = "USB\\VID_2341&PID_8036\\SER1";
    EXPECT_EQ(CM_Get_Device_IDA(parent, id, ULONG(parentId.size()), 0), DWORD{CR_BUFFER_SMALL});
    ASSERT_EQ(CM_Get_Device_IDA(parent, id, ULONG(parentId.size() + 1), 0), DWORD{CR_SUCCESS});
    EXPECT_EQ(std::string(id), parentId);
    ASSERT_EQ(CM_Get_Device_IDA(devInfo.DevInst, id, sizeof id, 0), DWORD{CR_SUCCESS});
    EXPECT_EQ(std::string(id), "USB\\VID_2341&PID_8036&MI_00\\6&2d&0&0000");

    // The nodes belong to the set: once it is gone, they name nothing.
    SetupDiDestroyDeviceInfoList(hDevInfo);
    hDevInfo = INVALID_HANDLE_VALUE;
    EXPECT_EQ(CM_Get_Device_IDA(parent, id, sizeof id, 0), DWORD{CR_INVALID_DEVNODE});
}

TEST_F(IdentityCalls, DevNodePropertyIsTheBusReportedDescriptionOfTheNodeOrItsParent) {
    const DEVPROPKEY description = {{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};
    const DEVPROPKEY other = {description.fmtid, 2};
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, devInfo.DevInst, 0), DWORD{CR_SUCCESS});
    WCHAR wide[32];
    DEVPROPTYPE type = 0;
    ULONG size = sizeof wide;
    ASSERT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_SUCCESS});
    const WCHAR board[] = {'B', 'o', 'a', 'r', 'd', 0};
    EXPECT_EQ(type, DEVPROPTYPE{DEVPROP_TYPE_STRING});
    EXPECT_EQ(size, sizeof board);
    EXPECT_EQ(std::memcmp(wide, board, sizeof board), 0);
    size = sizeof wide;
    ASSERT_EQ(CM_Get_DevNode_PropertyW(devInfo.DevInst, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_SUCCESS});
    EXPECT_EQ(size, 10 * sizeof(WCHAR));  // the interface's own, as SetupDiGetDevicePropertyW serves it
    EXPECT_EQ(wide[0], WCHAR{'P'});

    // Too small: the size it needs, and the buffer is no answer.
    size = sizeof board - 1;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_BUFFER_SMALL});
    EXPECT_EQ(size, sizeof board);
    size = 0;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, nullptr, &size, 0), DWORD{CR_BUFFER_SMALL});
    EXPECT_EQ(size, sizeof board);
    size = sizeof wide;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, nullptr, &size, 0), DWORD{CR_INVALID_POINTER});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &other, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_NO_SUCH_VALUE});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 1),
              DWORD{CR_INVALID_FLAG});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, nullptr, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_INVALID_POINTER});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, reinterpret_cast<PBYTE>(wide), nullptr, 0),
              DWORD{CR_INVALID_POINTER});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(0, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_INVALID_DEVNODE});
}

TEST(DevNodeProperty, AnAbsentDescriptionIsNoValue) {
    SimulatedMachine m;
    win32::ComPortInterface port{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Port (COM1)",
                                 "Port", std::nullopt, win32::portNameKey("COM1")};
    port.identity.parentInstanceId = "ACPI\\PNP0A05\\0";
    m.interfaces = {port};
    HDEVINFO hDevInfo = SetupDiGetClassDevsA(&comPortClass, nullptr, nullptr, DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof interfaceData;
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    alignas(8) char buffer[512];
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(buffer);
    detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
    ASSERT_TRUE(SetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &comPortClass, 0, &interfaceData));
    ASSERT_TRUE(SetupDiGetDeviceInterfaceDetailA(hDevInfo, &interfaceData, detail, sizeof buffer, nullptr, &devInfo));
    const DEVPROPKEY description = {{0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};
    DEVINST parent = 0;
    ASSERT_EQ(CM_Get_Parent(&parent, devInfo.DevInst, 0), DWORD{CR_SUCCESS});
    WCHAR wide[32];
    DEVPROPTYPE type = 0;
    ULONG size = sizeof wide;
    EXPECT_EQ(CM_Get_DevNode_PropertyW(parent, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_NO_SUCH_VALUE});
    EXPECT_EQ(CM_Get_DevNode_PropertyW(devInfo.DevInst, &description, &type, reinterpret_cast<PBYTE>(wide), &size, 0),
              DWORD{CR_NO_SUCH_VALUE});
    SetupDiDestroyDeviceInfoList(hDevInfo);
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

struct WideCase {
    const char *name;
    std::vector<WCHAR> wide;
    int length;  // -1: up to the terminator, which converts too
    std::string bytes;
};

void PrintTo(const WideCase &c, std::ostream *out) { *out << c.name; }

class WideToAnsi : public testing::TestWithParam<WideCase> {};

// The Linux host's ANSI code page is UTF-8.
TEST_P(WideToAnsi, ConvertsToUtf8AndAnswersTheSize) {
    const WideCase &c = GetParam();
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), c.length, nullptr, 0, nullptr, nullptr),
              int(c.bytes.size()));
    char out[16];
    ASSERT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), c.length, out, sizeof out, nullptr, nullptr),
              int(c.bytes.size()));
    EXPECT_EQ(std::string(out, c.bytes.size()), c.bytes);
    SetLastError(sentinel);
    EXPECT_EQ(WideCharToMultiByte(CP_ACP, 0, c.wide.data(), c.length, out, int(c.bytes.size()) - 1, nullptr, nullptr),
              0);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
}

INSTANTIATE_TEST_SUITE_P(
    Texts, WideToAnsi,
    testing::Values(WideCase{"Ascii", {'C', 'O', 'M'}, 3, "COM"},
                    WideCase{"WithTerminator", {'A', 0, 'B'}, -1, std::string("A\0", 2)},
                    WideCase{"TwoAndThreeBytes", {0xFC, 0x20AC}, 2, "\xC3\xBC\xE2\x82\xAC"},
                    WideCase{"SurrogatePair", {0xD83D, 0xDD0C}, 2, "\xF0\x9F\x94\x8C"},
                    WideCase{"LoneSurrogates", {0xDD0C, 'x', 0xD83D}, 3, "\xEF\xBF\xBDx\xEF\xBF\xBD"}),
    [](const testing::TestParamInfo<WideCase> &info) { return std::string(info.param.name); });

TEST(DeviceFiles, OpenWithoutSharingRefusesASecondOpen) {
    SimulatedMachine m;
    m.addDeviceFile("\\\\.\\COM1");
    m.addDeviceFile("\\\\.\\COM2", ERROR_SHARING_VIOLATION);
    auto open = [](const char *path) {
        return CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    };

    HANDLE first = open("\\\\.\\com1");
    ASSERT_NE(first, INVALID_HANDLE_VALUE);
    EXPECT_EQ(open("\\\\.\\COM1"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(win32::openHandles().files, 1);
    EXPECT_TRUE(CloseHandle(first));
    EXPECT_FALSE(CloseHandle(first));

    EXPECT_EQ(open("\\\\.\\COM2"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_SHARING_VIOLATION});
    EXPECT_EQ(open("\\\\.\\COM3"), INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

// A binary that installed no machine is stopped at its first call, with a
// message that says why, whichever machine it runs on.
TEST(NoMachine, FirstCallAbortsTheProcess) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    ASSERT_EQ(win32::setMachine(nullptr), nullptr);
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info;
    EXPECT_DEATH(GetVersionExA(&info), "no machine installed");
    HKEY hKey;
    EXPECT_DEATH(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_READ, &hKey), "no machine installed");
}

TEST(Version, QueryChecksTheStructureSize) {
    SimulatedMachine m;
    m.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
    OSVERSIONINFOA info = {};
    info.dwOSVersionInfoSize = sizeof info - 1;
    EXPECT_FALSE(GetVersionExA(&info));

    info.dwOSVersionInfoSize = sizeof info;
    ASSERT_TRUE(GetVersionExA(&info));
    EXPECT_EQ(sizeof info, 148u);
    EXPECT_EQ(info.dwMajorVersion, 4u);
    EXPECT_EQ(info.dwMinorVersion, 10u);
    EXPECT_EQ(info.dwPlatformId, DWORD{VER_PLATFORM_WIN32_WINDOWS});
}

}  // namespace
