// SPDX-License-Identifier: MIT
// The sets of an enumerator's present devices and the configuration
// manager's calls over their device nodes keep the Win32 contract.
#include <simulated_machine.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

using win32::InstalledDevice;
using win32::SimulatedMachine;

namespace {

InstalledDevice present(std::string id, std::optional<std::string> parent) {
    InstalledDevice device;
    device.instanceId = std::move(id);
    device.parentInstanceId = std::move(parent);
    return device;
}

struct Set {
    HDEVINFO h;
    explicit Set(const char *enumerator, DWORD flags = DIGCF_ALLCLASSES | DIGCF_PRESENT)
        : h(SetupDiGetClassDevsA(nullptr, enumerator, nullptr, flags)) {}
    ~Set() {
        if (h != INVALID_HANDLE_VALUE) SetupDiDestroyDeviceInfoList(h);
    }
    std::vector<std::string> ids() const {
        std::vector<std::string> ids;
        for (DWORD i = 0;; ++i) {
            SP_DEVINFO_DATA devInfo = {};
            devInfo.cbSize = sizeof devInfo;
            if (!SetupDiEnumDeviceInfo(h, i, &devInfo)) {
                EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_NO_MORE_ITEMS));
                break;
            }
            char id[MAX_DEVICE_ID_LEN + 1] = {};
            EXPECT_TRUE(SetupDiGetDeviceInstanceIdA(h, &devInfo, id, sizeof id, nullptr));
            ids.emplace_back(id);
        }
        return ids;
    }
};

TEST(PresentDevices, SetOfAnEnumeratorHoldsItsDevicesInAnyLetterCase) {
    SimulatedMachine m;
    m.devices = {present("USB\\ROOT_HUB30\\1", "PCI\\VEN_8086\\1"), present("PCI\\VEN_8086\\1", std::nullopt),
                 present("usb\\VID_0403&PID_6001\\A", "USB\\ROOT_HUB30\\1"),
                 present("FTDIBUS\\VID_0403+PID_6001+AA\\0000", "usb\\VID_0403&PID_6001\\A")};

    EXPECT_EQ(Set("usb").ids(), (std::vector<std::string>{"USB\\ROOT_HUB30\\1", "usb\\VID_0403&PID_6001\\A"}));
    EXPECT_EQ(Set("FTDIBUS").ids(), std::vector<std::string>{"FTDIBUS\\VID_0403+PID_6001+AA\\0000"});
    EXPECT_EQ(Set(nullptr).ids().size(), 4u);
    // An enumerator that installed no device is none at all, as on Windows.
    SetLastError(0xdeadbeef);
    Set unknown("NOSUCHBUS");
    EXPECT_EQ(unknown.h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    // Without DIGCF_ALLCLASSES and a class there is no set.
    Set none("USB", DIGCF_PRESENT);
    EXPECT_EQ(none.h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_PARAMETER));
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

TEST(PresentDevices, PropertiesAreServedAsTheRegistryStoresThem) {
    SimulatedMachine m;
    InstalledDevice device = present("USB\\VID_0403&PID_6001\\A", std::nullopt);
    device.compatibleIds = {"USB\\Class_FF", "USB\\Class_FF&SubClass_FF"};
    device.service = "FTDIBUS";
    device.configFlags = 0x12345640;
    m.devices = {device};
    Set set("USB");
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.h, 0, &devInfo));

    BYTE buffer[64];
    DWORD type = 0, required = 0;
    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.h, &devInfo, SPDRP_CONFIGFLAGS, &type, buffer, sizeof buffer,
                                                  &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_DWORD));
    EXPECT_EQ(required, 4u);
    EXPECT_EQ(std::memcmp(buffer, "\x40\x56\x34\x12", 4), 0);

    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.h, &devInfo, SPDRP_COMPATIBLEIDS, &type, buffer,
                                                  sizeof buffer, &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_MULTI_SZ));
    const char compatible[] = "USB\\Class_FF\0USB\\Class_FF&SubClass_FF\0";  // and the literal's NUL
    EXPECT_EQ(required, sizeof compatible);
    EXPECT_EQ(std::memcmp(buffer, compatible, sizeof compatible), 0);

    ASSERT_TRUE(SetupDiGetDeviceRegistryPropertyA(set.h, &devInfo, SPDRP_SERVICE, &type, buffer, sizeof buffer,
                                                  &required));
    EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
    EXPECT_STREQ(reinterpret_cast<const char *>(buffer), "FTDIBUS");

    // A property the device does not have, and one that does not fit.
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, &devInfo, SPDRP_HARDWAREID, &type, buffer, sizeof buffer,
                                                   &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INVALID_DATA));
    EXPECT_FALSE(SetupDiGetDeviceRegistryPropertyA(set.h, &devInfo, SPDRP_CONFIGFLAGS, &type, buffer, 3, &required));
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_INSUFFICIENT_BUFFER));
    EXPECT_EQ(required, 4u);
}

TEST(PresentDevices, ConfigurationManagerWalksUpToTheRoot) {
    SimulatedMachine m;
    m.devices = {present("PCI\\VEN_8086\\1", std::nullopt), present("USB\\ROOT_HUB30\\1", "PCI\\VEN_8086\\1"),
                 present("USB\\VID_0403&PID_6001\\A", "USB\\ROOT_HUB30\\1")};
    Set set("USB");
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(set.h, 1, &devInfo));

    std::vector<std::string> ids;
    DEVINST node = devInfo.DevInst;
    for (;;) {
        char id[MAX_DEVICE_ID_LEN + 1];
        ASSERT_EQ(CM_Get_Device_IDA(node, id, sizeof id, 0), static_cast<CONFIGRET>(CR_SUCCESS));
        ids.emplace_back(id);
        DEVINST parent = 0x55;
        CONFIGRET result = CM_Get_Parent(&parent, node, 0);
        if (result != CR_SUCCESS) {
            EXPECT_EQ(result, static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
            EXPECT_EQ(parent, 0u);
            break;
        }
        node = parent;
    }
    EXPECT_EQ(ids, (std::vector<std::string>{"USB\\VID_0403&PID_6001\\A", "USB\\ROOT_HUB30\\1", "PCI\\VEN_8086\\1"}));
    // One node per device, whichever set it came from.
    Set again("USB");
    SP_DEVINFO_DATA same = {};
    same.cbSize = sizeof same;
    ASSERT_TRUE(SetupDiEnumDeviceInfo(again.h, 1, &same));
    EXPECT_EQ(same.DevInst, devInfo.DevInst);

    // An injected failure is no root.
    m.failCall = static_cast<int>(m.calls.size()) + 1;
    DEVINST parent = 0;
    EXPECT_EQ(CM_Get_Parent(&parent, devInfo.DevInst, 0), static_cast<CONFIGRET>(CR_FAILURE));
}

TEST(PresentDevices, StatusAsTheMachineTellsIt) {
    SimulatedMachine m;
    InstalledDevice broken = present("USB\\VID_0403&PID_6001\\A", std::nullopt);
    broken.status = DN_HAS_PROBLEM;
    broken.problem = CM_PROB_FAILED_INSTALL;
    InstalledDevice wine = present("USB\\VID_0403&PID_6001\\B", std::nullopt);
    wine.statusUnwritten = true;
    m.devices = {broken, wine, present("USB\\VID_0403&PID_6001\\C", std::nullopt)};
    Set set("USB");
    DEVINST nodes[3];
    for (DWORD i = 0; i < 3; ++i) {
        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof devInfo;
        ASSERT_TRUE(SetupDiEnumDeviceInfo(set.h, i, &devInfo));
        nodes[i] = devInfo.DevInst;
    }

    ULONG status = 7, problem = 7;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[0], 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(status, static_cast<ULONG>(DN_HAS_PROBLEM));
    EXPECT_EQ(problem, static_cast<ULONG>(CM_PROB_FAILED_INSTALL));
    status = problem = 7;
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[1], 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(status, 7u);  // written nothing, as Wine's call
    EXPECT_EQ(problem, 7u);
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[2], 0), static_cast<CONFIGRET>(CR_SUCCESS));
    EXPECT_EQ(status, static_cast<ULONG>(DN_DRIVER_LOADED | DN_STARTED));
    EXPECT_EQ(problem, 0u);

    EXPECT_EQ(CM_Get_DevNode_Status(nullptr, &problem, nodes[0], 0), static_cast<CONFIGRET>(CR_INVALID_POINTER));
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[0], 1), static_cast<CONFIGRET>(CR_INVALID_FLAG));
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, 0, 0), static_cast<CONFIGRET>(CR_INVALID_DEVNODE));
    // A device gone since: the tree no longer has it.
    m.devices.pop_back();
    EXPECT_EQ(CM_Get_DevNode_Status(&status, &problem, nodes[2], 0), static_cast<CONFIGRET>(CR_NO_SUCH_DEVNODE));
}

}  // namespace
