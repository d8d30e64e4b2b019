// SPDX-License-Identifier: MIT
// The present USB devices that look like serial adapters but have no COM
// port, over simulated device trees: each reason Windows can tell, the
// devices that are never listed, and what failures of the calls leave.
#include "ComMissingDevices.h"
#include "fresh_process.h"
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using win32::ComPortInterface;
using win32::DeviceIdentity;
using win32::InstalledDevice;
using win32::SimulatedMachine;

namespace {

const std::string rootHubId = "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";
const std::string controllerId = "PCI\\VEN_8086&DEV_A36D&SUBSYS_85561043&REV_10\\3&11583659&0&A0";
const std::string ftdiId = "USB\\VID_0403&PID_6001\\A50285BI";
const std::string ftdiChildId = "FTDIBUS\\VID_0403+PID_6001+A50285BIA\\0000";

// The host controller and its root hub, above every device of a test.
std::vector<InstalledDevice> busRoot() {
    InstalledDevice controller;
    controller.instanceId = controllerId;
    controller.parentInstanceId = "ACPI\\PNP0A08\\0";
    controller.hardwareIds = {"PCI\\VEN_8086&DEV_A36D&SUBSYS_85561043&REV_10"};
    controller.description = "USB xHCI Compliant Host Controller";
    controller.service = "USBXHCI";
    InstalledDevice rootHub;
    rootHub.instanceId = rootHubId;
    rootHub.parentInstanceId = controllerId;
    rootHub.hardwareIds = {"USB\\ROOT_HUB30&VID8086&PIDA36D&REV0010", "USB\\ROOT_HUB30"};
    rootHub.description = "USB Root Hub (USB 3.0)";
    rootHub.service = "USBHUB3";
    return {controller, rootHub};
}

// A device on port `port` of the root hub.
InstalledDevice usbDevice(std::string instanceId, std::vector<std::string> hardwareIds, int port = 2) {
    InstalledDevice device;
    device.instanceId = std::move(instanceId);
    device.parentInstanceId = rootHubId;
    device.hardwareIds = std::move(hardwareIds);
    device.compatibleIds = {"USB\\Class_FF&SubClass_FF&Prot_FF", "USB\\Class_FF&SubClass_FF", "USB\\Class_FF"};
    device.locationPaths = {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(port) + ")"};
    return device;
}

InstalledDevice ftdi() {
    InstalledDevice device = usbDevice(ftdiId, {"USB\\VID_0403&PID_6001&REV_0600", "USB\\VID_0403&PID_6001"});
    device.description = "FT232R USB UART";
    return device;
}

// The device FTDI's bus driver makes below its USB device, where the COM port sits.
InstalledDevice ftdiChild() {
    InstalledDevice child;
    child.instanceId = ftdiChildId;
    child.parentInstanceId = ftdiId;
    child.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6001"};
    return child;
}

InstalledDevice withProblem(InstalledDevice device, DWORD problem) {
    device.status = DN_HAS_PROBLEM;
    device.problem = problem;
    return device;
}

// Windows tells no status, as Wine does: only the configuration flags tell.
InstalledDevice withoutStatus(InstalledDevice device, std::optional<DWORD> configFlags) {
    device.statusUnwritten = true;
    device.configFlags = configFlags;
    return device;
}

const DWORD configFlagDisabled = 0x1, configFlagFailedInstall = 0x40;

// A COM port on the device of that instance id, whose parent is parentId.
ComPortInterface comPort(const std::string &instanceId, std::optional<std::string> parentId, std::string portName) {
    ComPortInterface port{"\\\\?\\" + instanceId + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                          "USB Serial Port (" + portName + ")", "USB Serial Port", std::nullopt,
                          win32::portNameKey(portName)};
    port.identity = DeviceIdentity{instanceId, std::move(parentId), {}, std::nullopt, std::nullopt, {}};
    return port;
}

struct Found {
    int32_t counted = 0;
    std::vector<ComMissingDevice> devices;
};

// Count, then fill that many, as the scan does; every text ends in its field.
Found findMissing() {
    Found found;
    found.counted = ComFindMissingDevices(nullptr, 0);
    EXPECT_GE(found.counted, 0);
    if (found.counted <= 0) return found;
    found.devices.resize(found.counted);
    int32_t filled = ComFindMissingDevices(found.devices.data(), found.counted);
    EXPECT_GE(filled, 0);
    EXPECT_LE(filled, found.counted);
    found.devices.resize(std::max(filled, 0));
    for (const ComMissingDevice &d : found.devices)
        for (const char *field : {d.szSerialNumber, d.szManufacturer, d.szProduct, d.szLocation, d.szService,
                                  d.szExpectedDriver})
            EXPECT_NE(std::memchr(field, '\0', 128), nullptr);
    for (const ComMissingDevice &d : found.devices) EXPECT_NE(std::memchr(d.szInstanceId, '\0', 256), nullptr);
    return found;
}

std::vector<std::string> instanceIds(const Found &found) {
    std::vector<std::string> ids;
    for (const ComMissingDevice &d : found.devices) ids.emplace_back(d.szInstanceId);
    return ids;
}

// Finds the one device of the machine, checks that nothing stays open, and gives it.
ComMissingDevice onlyDevice() {
    Found found = findMissing();
    expectNothingOpen();
    EXPECT_EQ(found.counted, 1);
    if (found.devices.size() != 1) {
        ADD_FAILURE() << found.devices.size() << " devices";
        ComMissingDevice none{};
        none.nReason = -1;
        return none;
    }
    return found.devices[0];
}

struct ProblemCase {
    const char *name;
    DWORD problem;
    int32_t reason;
};

class ProblemCodes : public testing::TestWithParam<ProblemCase> {};

TEST_P(ProblemCodes, TellTheReasonAndKeepTheCode) {
    SimulatedMachine m;
    m.devices = busRoot();
    // Flags that would tell otherwise: the status comes first.
    InstalledDevice device = withProblem(ftdi(), GetParam().problem);
    device.configFlags = GetParam().problem == CM_PROB_DISABLED ? configFlagFailedInstall : configFlagDisabled;
    m.devices.push_back(device);

    ComMissingDevice d = onlyDevice();

    EXPECT_EQ(d.nReason, GetParam().reason);
    EXPECT_EQ(d.bProblemKnown, 1);
    EXPECT_EQ(d.nProblemCode, GetParam().problem);
    EXPECT_STREQ(d.szInstanceId, ftdiId.c_str());
    EXPECT_EQ(d.nVendorId, 0x0403);
    EXPECT_EQ(d.nProductId, 0x6001);
    EXPECT_EQ(d.nInterfaceNumber, -1);
    EXPECT_STREQ(d.szSerialNumber, "A50285BI");
    EXPECT_STREQ(d.szProduct, "FT232R USB UART");
    EXPECT_STREQ(d.szLocation, "1-2");
    EXPECT_STREQ(d.szExpectedDriver, "FTDI VCP");
    EXPECT_STREQ(d.szService, "");
}

INSTANTIATE_TEST_SUITE_P(
    Windows, ProblemCodes,
    testing::Values(ProblemCase{"Disabled", CM_PROB_DISABLED, ComMissingDisabled},
                    ProblemCase{"FailedStart", CM_PROB_FAILED_START, ComMissingFailedStart},
                    ProblemCase{"FailedInstall", CM_PROB_FAILED_INSTALL, ComMissingNoDriver},
                    ProblemCase{"NotConfigured", CM_PROB_NOT_CONFIGURED, ComMissingNoDriver},
                    ProblemCase{"Code43", 43, ComMissingProblem}, ProblemCase{"Code0", 0, ComMissingProblem}),
    [](const testing::TestParamInfo<ProblemCase> &info) { return std::string(info.param.name); });

struct FlagsCase {
    const char *name;
    std::optional<DWORD> configFlags;
    int32_t reason;
};

class WithoutStatus : public testing::TestWithParam<FlagsCase> {};

// Wine's call succeeds and writes nothing: that is no answer, and no code.
TEST_P(WithoutStatus, ConfigurationFlagsDecide) {
    SimulatedMachine m;
    m.devices = busRoot();
    m.devices.push_back(withoutStatus(ftdi(), GetParam().configFlags));

    ComMissingDevice d = onlyDevice();

    EXPECT_EQ(d.nReason, GetParam().reason);
    EXPECT_EQ(d.bProblemKnown, 0);
    EXPECT_EQ(d.nProblemCode, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Windows, WithoutStatus,
    testing::Values(FlagsCase{"FailedInstall", configFlagFailedInstall, ComMissingNoDriver},
                    FlagsCase{"Disabled", configFlagDisabled, ComMissingDisabled},
                    FlagsCase{"FailedInstallBeforeDisabled", configFlagFailedInstall | configFlagDisabled,
                              ComMissingNoDriver},
                    FlagsCase{"OtherFlags", 0x400, ComMissingUnknown}, FlagsCase{"NoFlags", 0, ComMissingUnknown},
                    FlagsCase{"NoFlagsValue", std::nullopt, ComMissingUnknown}),
    [](const testing::TestParamInfo<FlagsCase> &info) { return std::string(info.param.name); });

TEST(MissingDevices, StatusOfZerosIsNoAnswer) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice device = ftdi();
    device.status = 0;
    device.problem = 0;
    device.configFlags = configFlagDisabled;
    m.devices.push_back(device);

    ComMissingDevice d = onlyDevice();

    EXPECT_EQ(d.nReason, ComMissingDisabled);
    EXPECT_EQ(d.bProblemKnown, 0);
}

TEST(MissingDevices, FailedStatusCallLeavesTheFlags) {
    // Where the status call comes in a scan of this machine.
    auto build = [](SimulatedMachine &m) {
        m.devices = busRoot();
        m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));
        m.devices.back().configFlags = configFlagDisabled;
    };
    int statusCall = 0;
    {
        SimulatedMachine m;
        build(m);
        ComFindMissingDevices(nullptr, 0);  // binds the calls
        m.calls.clear();
        ComFindMissingDevices(nullptr, 0);
        auto it = std::find(m.calls.begin(), m.calls.end(), "CM_Get_DevNode_Status");
        ASSERT_NE(it, m.calls.end());
        statusCall = static_cast<int>(it - m.calls.begin()) + 1;
    }
    SimulatedMachine m;
    build(m);
    m.failCall = statusCall;
    ComMissingDevice d[1];
    ASSERT_EQ(ComFindMissingDevices(d, 1), 1);
    EXPECT_EQ(d[0].nReason, ComMissingDisabled);
    EXPECT_EQ(d[0].bProblemKnown, 0);
    expectNothingOpen();
}

TEST(MissingDevices, RunningUnderADriverThatMadeNoPort) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice device = ftdi();
    device.service = "FTDIBUS";
    device.manufacturer = "FTDI";
    m.devices.push_back(device);

    ComMissingDevice d = onlyDevice();

    EXPECT_EQ(d.nReason, ComMissingOtherDriver);
    EXPECT_EQ(d.bProblemKnown, 0);
    EXPECT_STREQ(d.szService, "FTDIBUS");
    EXPECT_STREQ(d.szManufacturer, "FTDI");
}

TEST(MissingDevices, DeviceWithItsPortIsNeverListed) {
    const std::string ch340 = "USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2";
    SimulatedMachine m;
    m.devices = busRoot();
    // The same device without its port is listed: only the port keeps it out.
    m.devices.push_back(usbDevice(ch340, {"USB\\VID_1A86&PID_7523&REV_0264"}));
    ASSERT_EQ(findMissing().counted, 1);

    m.interfaces = {comPort(ch340, rootHubId, "COM5")};
    EXPECT_EQ(findMissing().counted, 0);
    // Instance ids compare in any letter case, as Windows compares them.
    m.interfaces = {comPort("usb\\vid_1a86&pid_7523\\5&1c6b1ad0&0&2", std::nullopt, "COM5")};
    EXPECT_EQ(findMissing().counted, 0);
    expectNothingOpen();
}

// A vendor's driver may make its port on a device of a bus of its own below the USB device.
InstalledDevice vendorBusPort(const std::string &parentId) {
    InstalledDevice port;
    port.instanceId = "VESTRELBUS\\SERIAL\\0000";
    port.parentInstanceId = parentId;
    port.hardwareIds = {"VESTRELBUS\\SERIAL"};
    return port;
}

TEST(MissingDevices, PortOnADeviceOfAnotherBusBelowKeepsTheDeviceOut) {
    const std::string cp2102 = "USB\\VID_10C4&PID_EA60\\0001";
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice usb = usbDevice(cp2102, {"USB\\VID_10C4&PID_EA60&REV_0100"});
    usb.service = "VESTRELBUS";
    m.devices.push_back(usb);
    m.devices.push_back(vendorBusPort(cp2102));
    ASSERT_EQ(findMissing().counted, 1);

    m.interfaces = {comPort("VESTRELBUS\\SERIAL\\0000", std::nullopt, "COM9")};
    EXPECT_EQ(findMissing().counted, 0);
    expectNothingOpen();
}

TEST(MissingDevices, MouseAndHubAreNeverListed) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice mouse = usbDevice("USB\\VID_046D&PID_C077\\5&2A3B&0&3", {"USB\\VID_046D&PID_C077&REV_7200"}, 3);
    mouse.compatibleIds = {"USB\\Class_03&SubClass_01&Prot_02", "USB\\Class_03&SubClass_01", "USB\\Class_03"};
    InstalledDevice hub = usbDevice("USB\\VID_05E3&PID_0610\\5&3C4D&0&4", {"USB\\VID_05E3&PID_0610&REV_9226"}, 4);
    hub.compatibleIds = {"USB\\DevClass_09&SubClass_00&Prot_01", "USB\\DevClass_09", "USB\\COMPOSITE"};
    // Without a driver both, which alone does not make them serial adapters.
    m.devices.push_back(withProblem(mouse, CM_PROB_FAILED_INSTALL));
    m.devices.push_back(withProblem(hub, CM_PROB_FAILED_INSTALL));
    m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));

    Found found = findMissing();

    EXPECT_EQ(instanceIds(found), std::vector<std::string>{ftdiId});
    expectNothingOpen();
}

TEST(MissingDevices, FtdiPortOnTheDriversDeviceBelowKeepsTheUsbDeviceOut) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice usb = ftdi();
    usb.service = "FTDIBUS";
    InstalledDevice child = ftdiChild();
    child.service = "FTSER2K";
    m.devices = {m.devices[0], m.devices[1], usb, child};
    // The interface knows its parent, or the device tree tells it.
    for (std::optional<std::string> parent : {std::optional<std::string>(ftdiId), std::optional<std::string>()}) {
        SCOPED_TRACE(parent ? "parent told by the interface" : "parent told by the tree");
        m.interfaces = {comPort(ftdiChildId, parent, "COM3")};
        EXPECT_EQ(findMissing().counted, 0);
        expectNothingOpen();
    }
    // Without the port both are candidates, and the device is listed once.
    m.interfaces.clear();
    ComMissingDevice d = onlyDevice();
    EXPECT_STREQ(d.szInstanceId, ftdiId.c_str());
    EXPECT_EQ(d.nReason, ComMissingOtherDriver);
    EXPECT_STREQ(d.szService, "FTDIBUS");
}

TEST(MissingDevices, FtdiDriversDeviceWithAProblemIsListedAsItsUsbDevice) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice usb = ftdi();
    usb.service = "FTDIBUS";
    InstalledDevice child = ftdiChild();
    child.description = "USB Serial Port";
    m.devices.push_back(usb);
    m.devices.push_back(withProblem(child, CM_PROB_FAILED_INSTALL));

    ComMissingDevice d = onlyDevice();

    EXPECT_STREQ(d.szInstanceId, ftdiId.c_str());
    EXPECT_STREQ(d.szProduct, "FT232R USB UART");
    EXPECT_STREQ(d.szLocation, "1-2");
    EXPECT_STREQ(d.szSerialNumber, "A50285BI");
    EXPECT_EQ(d.nReason, ComMissingNoDriver);
    EXPECT_EQ(d.bProblemKnown, 1);
    EXPECT_EQ(d.nProblemCode, 28u);
    EXPECT_EQ(d.nInterfaceNumber, 0);  // channel A
    EXPECT_STREQ(d.szService, "");     // the child's: it has none
}

// An FT2232H: a composite device whose two interfaces the FTDI driver takes.
struct Ft2232 {
    std::string device = "USB\\VID_0403&PID_6010\\FT4ZQ3B3";
    std::string interface0 = "USB\\VID_0403&PID_6010&MI_00\\7&2B3C&0&0000";
    std::string interface1 = "USB\\VID_0403&PID_6010&MI_01\\7&2B3C&0&0001";
    std::string channelA = "FTDIBUS\\VID_0403+PID_6010+FT4ZQ3B3A\\0000";

    std::vector<InstalledDevice> devices(DWORD problem0, DWORD problem1) const {
        std::vector<InstalledDevice> all = busRoot();
        InstalledDevice composite = usbDevice(device, {"USB\\VID_0403&PID_6010&REV_0700", "USB\\VID_0403&PID_6010"}, 5);
        composite.compatibleIds = {"USB\\COMPOSITE"};
        composite.service = "usbccgp";
        composite.description = "USB Composite Device";
        all.push_back(composite);
        int number = 0;
        for (auto [id, problem] : {std::pair{interface0, problem0}, std::pair{interface1, problem1}}) {
            InstalledDevice interface;
            interface.instanceId = id;
            interface.parentInstanceId = device;
            interface.hardwareIds = {"USB\\VID_0403&PID_6010&REV_0700&MI_0" + std::to_string(number),
                                     "USB\\VID_0403&PID_6010&MI_0" + std::to_string(number)};
            interface.locationPaths = {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(5)#USBMI(" + std::to_string(number) + ")"};
            if (problem)
                interface = withProblem(interface, problem);
            else
                interface.service = "FTDIBUS";
            all.push_back(interface);
            ++number;
        }
        return all;
    }
};

TEST(MissingDevices, CompositeDeviceIsListedOnceWithItsInterfacesReason) {
    Ft2232 chip;
    SimulatedMachine m;
    m.devices = chip.devices(CM_PROB_FAILED_INSTALL, CM_PROB_FAILED_INSTALL);

    ComMissingDevice d = onlyDevice();

    EXPECT_STREQ(d.szInstanceId, chip.device.c_str());
    EXPECT_EQ(d.nReason, ComMissingNoDriver);
    EXPECT_EQ(d.nProblemCode, 28u);
    EXPECT_EQ(d.nInterfaceNumber, 0);
    EXPECT_EQ(d.nProductId, 0x6010);
    EXPECT_STREQ(d.szSerialNumber, "FT4ZQ3B3");
    EXPECT_STREQ(d.szLocation, "1-5");
    EXPECT_STREQ(d.szService, "");
}

TEST(MissingDevices, CompositeDeviceWithAPortOnOneInterfaceIsNotListed) {
    Ft2232 chip;
    SimulatedMachine m;
    m.devices = chip.devices(0, CM_PROB_DISABLED);
    InstalledDevice channel;
    channel.instanceId = chip.channelA;
    channel.parentInstanceId = chip.interface0;
    channel.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6010"};
    m.devices.push_back(channel);
    // Its second interface, disabled, is listed once the first one's port goes.
    ComMissingDevice d = onlyDevice();
    EXPECT_EQ(d.nReason, ComMissingDisabled);
    EXPECT_EQ(d.nInterfaceNumber, 1);

    m.interfaces = {comPort(chip.channelA, std::nullopt, "COM7")};
    EXPECT_EQ(findMissing().counted, 0);
    expectNothingOpen();
}

TEST(MissingDevices, CdcInterfaceOfAnotherDeviceIsListedWithWindowsOwnDriver) {
    const std::string leonardo = "USB\\VID_2341&PID_8036\\HIDPC0001";
    const std::string cdc = "USB\\VID_2341&PID_8036&MI_00\\6&2D3F1A1&0&0000";
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice composite = usbDevice(leonardo, {"USB\\VID_2341&PID_8036&REV_0100", "USB\\VID_2341&PID_8036"}, 3);
    composite.compatibleIds = {"USB\\DevClass_EF&SubClass_02&Prot_01", "USB\\DevClass_EF", "USB\\COMPOSITE"};
    composite.service = "usbccgp";
    InstalledDevice interface;
    interface.instanceId = cdc;
    interface.parentInstanceId = leonardo;
    interface.hardwareIds = {"USB\\VID_2341&PID_8036&REV_0100&MI_00", "USB\\VID_2341&PID_8036&MI_00"};
    interface.compatibleIds = {"USB\\Class_02&SubClass_02&Prot_01", "USB\\Class_02&SubClass_02", "USB\\Class_02"};
    interface.description = "Arduino Leonardo";
    interface.locationPaths = {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(3)#USBMI(0)"};
    InstalledDevice keyboard;  // the HID interface beside it
    keyboard.instanceId = "USB\\VID_2341&PID_8036&MI_02\\6&2D3F1A1&0&0002";
    keyboard.parentInstanceId = leonardo;
    keyboard.hardwareIds = {"USB\\VID_2341&PID_8036&MI_02"};
    keyboard.compatibleIds = {"USB\\Class_03&SubClass_00&Prot_00", "USB\\Class_03"};
    m.devices.push_back(composite);
    m.devices.push_back(withProblem(interface, CM_PROB_FAILED_INSTALL));
    m.devices.push_back(withProblem(keyboard, CM_PROB_FAILED_INSTALL));

    ComMissingDevice d = onlyDevice();

    EXPECT_STREQ(d.szInstanceId, cdc.c_str());
    EXPECT_EQ(d.nReason, ComMissingNoDriver);
    EXPECT_EQ(d.nInterfaceNumber, 0);
    EXPECT_STREQ(d.szSerialNumber, "HIDPC0001");  // its device's
    EXPECT_STREQ(d.szLocation, "1-3:1.0");
    EXPECT_STREQ(d.szExpectedDriver, "usbser");

    // A class that is only like it is not it.
    m.devices[3].compatibleIds = {"USB\\Class_02&SubClass_0200", "USB\\Class_02&SubClass_06"};
    EXPECT_EQ(findMissing().counted, 0);
    expectNothingOpen();
}

TEST(MissingDevices, EveryChipOfTheTableIsOneToList) {
    const struct {
        const char *id;
        const char *driver;
    } chips[] = {{"VID_0403&PID_6001", "FTDI VCP"},          {"VID_0403&PID_6010", "FTDI VCP"},
                 {"VID_0403&PID_6011", "FTDI VCP"},          {"VID_0403&PID_6014", "FTDI VCP"},
                 {"VID_0403&PID_6015", "FTDI VCP"},          {"VID_1A86&PID_7523", "WCH CH340"},
                 {"VID_1A86&PID_5523", "WCH CH340"},         {"VID_1A86&PID_7522", "WCH CH340"},
                 {"VID_1A86&PID_55D2", "WCH CH343"},         {"VID_1A86&PID_55D3", "WCH CH343"},
                 {"VID_1A86&PID_55D4", "WCH CH343"},         {"VID_10C4&PID_EA60", "Silicon Labs CP210x"},
                 {"VID_10C4&PID_EA70", "Silicon Labs CP210x"}, {"VID_10C4&PID_EA71", "Silicon Labs CP210x"},
                 {"VID_067B&PID_2303", "Prolific PL2303"},   {"VID_067B&PID_23A3", "Prolific PL2303"},
                 {"VID_067B&PID_23C3", "Prolific PL2303"},   {"VID_067B&PID_23D3", "Prolific PL2303"},
                 {"VID_067B&PID_23F3", "Prolific PL2303"}};
    SimulatedMachine m;
    m.devices = busRoot();
    int port = 1;
    for (const auto &chip : chips) {
        // Hardware ids compare in any letter case.
        InstalledDevice device = usbDevice("USB\\" + std::string(chip.id) + "\\SERIAL" + std::to_string(port),
                                         {"usb\\" + std::string(chip.id) + "&REV_0100"}, port);
        m.devices.push_back(withProblem(device, CM_PROB_FAILED_INSTALL));
        ++port;
    }
    // Near misses: another product of the same vendor, another vendor's same product.
    m.devices.push_back(withProblem(usbDevice("USB\\VID_0403&PID_6002\\NEAR1", {"USB\\VID_0403&PID_6002"}), 28));
    m.devices.push_back(withProblem(usbDevice("USB\\VID_0404&PID_6001\\NEAR2", {"USB\\VID_0404&PID_6001"}), 28));

    Found found = findMissing();

    ASSERT_EQ(found.devices.size(), std::size(chips));
    for (size_t i = 0; i < std::size(chips); ++i) {
        EXPECT_STREQ(found.devices[i].szExpectedDriver, chips[i].driver) << chips[i].id;
        EXPECT_EQ(found.devices[i].nReason, ComMissingNoDriver) << chips[i].id;
    }
    expectNothingOpen();
}

TEST(MissingDevices, CountThenFill) {
    SimulatedMachine m;
    m.devices = busRoot();
    for (int i = 1; i <= 3; ++i)
        m.devices.push_back(withProblem(usbDevice("USB\\VID_10C4&PID_EA60\\000" + std::to_string(i),
                                                  {"USB\\VID_10C4&PID_EA60&REV_0100"}, i),
                                        CM_PROB_DISABLED));

    EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 3);

    ComMissingDevice records[4];
    std::memset(records, 0xAB, sizeof records);
    EXPECT_EQ(ComFindMissingDevices(records, -1), 0);
    const unsigned char *bytes = reinterpret_cast<const unsigned char *>(records);
    EXPECT_TRUE(std::all_of(bytes, bytes + sizeof records, [](unsigned char b) { return b == 0xAB; }));

    // Room for two: the first two, in Windows' order.
    EXPECT_EQ(ComFindMissingDevices(records, 2), 2);
    EXPECT_STREQ(records[0].szInstanceId, "USB\\VID_10C4&PID_EA60\\0001");
    EXPECT_STREQ(records[1].szInstanceId, "USB\\VID_10C4&PID_EA60\\0002");
    EXPECT_EQ(records[2].szInstanceId[0], static_cast<char>(0xAB));

    // Room for more: the rest are cleared.
    EXPECT_EQ(ComFindMissingDevices(records, 4), 3);
    EXPECT_STREQ(records[2].szLocation, "1-3");
    ComMissingDevice cleared;
    std::memset(&cleared, 0, sizeof cleared);
    EXPECT_EQ(std::memcmp(&records[3], &cleared, sizeof cleared), 0);
    expectNothingOpen();
}

TEST(MissingDevices, LongTextsAreCutToTheirFields) {
    SimulatedMachine m;
    m.devices = busRoot();
    InstalledDevice device = withProblem(ftdi(), CM_PROB_FAILED_INSTALL);
    device.description = std::string(200, 'd');
    device.manufacturer = std::string(127, 'm');
    m.devices.push_back(device);

    ComMissingDevice d = onlyDevice();

    EXPECT_EQ(std::string(d.szProduct), std::string(127, 'd'));
    EXPECT_EQ(std::string(d.szManufacturer), std::string(127, 'm'));
}

TEST(MissingDevices, OlderWindowsListsNone) {
    SimulatedMachine m;
    m.devices = busRoot();
    m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));
    ASSERT_EQ(ComFindMissingDevices(nullptr, 0), 1);
    for (win32::WindowsVersion version : {win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT},
                                          win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS}}) {
        m.version = version;
        EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 0);
    }
    m.version = std::nullopt;
    EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 0);
    expectNothingOpen();
}

// A machine with a device of every kind: whichever call fails, only fewer
// devices are listed, each as the whole scan lists it or with a reason that
// tells less, and nothing stays open.
void everyKind(SimulatedMachine &m) {
    Ft2232 chip;
    m.devices = chip.devices(CM_PROB_FAILED_INSTALL, CM_PROB_FAILED_INSTALL);
    m.devices[3].configFlags = configFlagFailedInstall;
    InstalledDevice usb = ftdi();
    usb.service = "FTDIBUS";
    InstalledDevice child = ftdiChild();
    m.devices.push_back(usb);
    m.devices.push_back(child);
    m.interfaces = {comPort(ftdiChildId, std::nullopt, "COM3")};
    InstalledDevice disabled = withProblem(
        usbDevice("USB\\VID_067B&PID_23A3\\PL0001", {"USB\\VID_067B&PID_23A3&REV_0300"}, 6), CM_PROB_DISABLED);
    disabled.configFlags = configFlagDisabled;
    m.devices.push_back(disabled);
    m.devices.push_back(withProblem(usbDevice("USB\\VID_1A86&PID_55D4\\CH0001", {"USB\\VID_1A86&PID_55D4"}, 7), 43));
    // An FTDI device whose driver's device below it has no driver of its own.
    InstalledDevice second = usbDevice("USB\\VID_0403&PID_6015\\DN0001", {"USB\\VID_0403&PID_6015&REV_1000"}, 8);
    second.service = "FTDIBUS";
    InstalledDevice secondChild;
    secondChild.instanceId = "FTDIBUS\\VID_0403+PID_6015+DN0001A\\0000";
    secondChild.parentInstanceId = second.instanceId;
    secondChild.hardwareIds = {"FTDIBUS\\COMPORT&VID_0403&PID_6015"};
    secondChild.configFlags = configFlagFailedInstall;
    m.devices.push_back(second);
    m.devices.push_back(withProblem(secondChild, CM_PROB_FAILED_INSTALL));
    // A device whose port is on a device of its vendor's bus below it.
    InstalledDevice third = usbDevice("USB\\VID_10C4&PID_EA60\\CP0001", {"USB\\VID_10C4&PID_EA60&REV_0100"}, 9);
    third.service = "VESTRELBUS";
    m.devices.push_back(third);
    m.devices.push_back(vendorBusPort(third.instanceId));
    m.interfaces.push_back(comPort("VESTRELBUS\\SERIAL\\0000", std::nullopt, "COM9"));
}

TEST(MissingDevices, EveryFailingCallLeavesFewerDevices) {
    int callsInScan = 0;
    Found clean;
    {
        SimulatedMachine m;
        everyKind(m);
        findMissing();
        m.calls.clear();
        ASSERT_EQ(ComFindMissingDevices(nullptr, 0), 4);
        callsInScan = static_cast<int>(m.calls.size());
        clean = findMissing();
    }
    ASSERT_EQ(instanceIds(clean), (std::vector<std::string>{"USB\\VID_0403&PID_6010\\FT4ZQ3B3",
                                                           "USB\\VID_067B&PID_23A3\\PL0001",
                                                           "USB\\VID_1A86&PID_55D4\\CH0001",
                                                           "USB\\VID_0403&PID_6015\\DN0001"}));
    ASSERT_GT(callsInScan, 20);

    // One walk each, with room to spare: a count would hide what a fill adds.
    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        everyKind(m);
        m.failCall = k;
        ComMissingDevice records[16];
        const int32_t filled = ComFindMissingDevices(records, 16);
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " +
                     (k <= int(m.calls.size()) ? m.calls[k - 1] : std::string("?")));
        expectNothingOpen();
        ASSERT_GE(filled, 0);
        ASSERT_LE(filled, 16);
        for (int32_t i = 0; i < filled; ++i) {
            const ComMissingDevice &d = records[i];
            ASSERT_NE(std::memchr(d.szInstanceId, '\0', sizeof d.szInstanceId), nullptr);
            auto same = std::find_if(clean.devices.begin(), clean.devices.end(), [&d](const ComMissingDevice &c) {
                return std::strcmp(c.szInstanceId, d.szInstanceId) == 0;
            });
            ASSERT_NE(same, clean.devices.end()) << d.szInstanceId << " is listed only when a call fails";
            auto telling = [](int32_t reason) {
                return reason == ComMissingUnknown ? 0 : reason == ComMissingOtherDriver ? 1 : 2;
            };
            EXPECT_LE(telling(d.nReason), telling(same->nReason)) << d.szInstanceId;
            if (telling(d.nReason) == 2) {
                EXPECT_EQ(d.nReason, same->nReason) << d.szInstanceId;
            }
            if (d.bProblemKnown) {
                EXPECT_EQ(d.nProblemCode, same->nProblemCode) << d.szInstanceId;
            }
        }
    }
    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        everyKind(m);
        m.failCall = k;
        EXPECT_LE(ComFindMissingDevices(nullptr, 0), 4) << "failing call " << k;
        expectNothingOpen();
    }
}

// A search either answers, with the devices of the whole scan or fewer
// told less, or fails with the error of the read that failed and lists
// none: never an empty answer for a tree it could not read.
TEST(MissingDevices, EveryFailingReadIsAFailedSearchOrAnAnswer) {
    int callsInScan = 0;
    {
        SimulatedMachine m;
        everyKind(m);
        findMissing();
        m.calls.clear();
        uint32_t error = 0xdeadbeef;
        ASSERT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), 4);
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_SUCCESS));
        callsInScan = static_cast<int>(m.calls.size());
    }
    int failedSearches = 0;
    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        everyKind(m);
        m.failCall = k;
        m.failError = ERROR_ACCESS_DENIED;
        ComMissingDevice records[16];
        uint32_t error = 0xdeadbeef;
        const int32_t filled = ComFindMissingDevicesWithReadError(records, 16, &error);
        const std::string call = k <= int(m.calls.size()) ? m.calls[k - 1] : std::string("?");
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " + call);
        expectNothingOpen();
        if (error != ERROR_SUCCESS) {
            ++failedSearches;
            EXPECT_EQ(filled, 0);
            // The configuration manager's calls tell no Win32 error of their own.
            EXPECT_EQ(error, call.starts_with("CM_") ? static_cast<uint32_t>(ERROR_GEN_FAILURE)
                                                     : static_cast<uint32_t>(ERROR_ACCESS_DENIED));
        }
        // The reads that only tell less never fail the search.
        if (call == "CM_Get_DevNode_Status") {
            EXPECT_EQ(error, 0u);
        }
        if (call == "SetupDiEnumDeviceInterfaces" || call == "SetupDiGetDeviceInterfaceDetailA") {
            EXPECT_NE(error, 0u);
        }
        if (error == ERROR_SUCCESS) {
            EXPECT_GT(filled, 0);
        }
    }
    EXPECT_GT(failedSearches, 5);
}

// Without FTDI's driver Windows knows no FTDIBUS enumerator, and says
// ERROR_INVALID_DATA for it: its devices are none. Any other failure of that
// look-up is a failed search.
TEST(MissingDevices, AnEnumeratorNoDeviceInstalledHasNoDevicesButAFailedLookUpFails) {
    auto machine = [](SimulatedMachine &m) {
        m.devices = busRoot();
        m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));  // no FTDIBUS device below it
    };
    int ftdibusLookUp = 0;
    {
        SimulatedMachine m;
        machine(m);
        findMissing();  // binds the calls, which are then not announced again
        m.calls.clear();
        uint32_t error = 0xdeadbeef;
        EXPECT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), 1);
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_SUCCESS));
        for (size_t i = 0; i < m.calls.size(); ++i)
            if (m.calls[i] == "SetupDiGetClassDevsA") ftdibusLookUp = static_cast<int>(i) + 1;  // the last set
    }
    ASSERT_GT(ftdibusLookUp, 0);
    const struct {
        DWORD failure;
        int32_t found;
        uint32_t error;
    } cases[] = {{ERROR_INVALID_DATA, 1, ERROR_SUCCESS}, {ERROR_NOT_ENOUGH_MEMORY, 0, ERROR_NOT_ENOUGH_MEMORY}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.failure);
        SimulatedMachine m;
        machine(m);
        m.failCall = ftdibusLookUp;
        m.failError = c.failure;
        uint32_t error = 0xdeadbeef;
        EXPECT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), c.found);
        EXPECT_EQ(error, c.error);
        expectNothingOpen();
    }
}

TEST(MissingDevices, OlderWindowsHaveNothingMissingAndAFailedVersionQueryIsAFailedSearch) {
    SimulatedMachine m;
    m.devices = busRoot();
    m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));
    uint32_t error = 0xdeadbeef;
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    EXPECT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), 0);
    EXPECT_EQ(error, 0u);
    m.version = std::nullopt;
    EXPECT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), 0);
    EXPECT_NE(error, 0u);
}

TEST(MissingDevicesBinding, WithoutTheStatusCallTheFlagsDecide) {
    inFreshProcess([] {
        SimulatedMachine m;
        m.missingEntries = {"CM_Get_DevNode_Status"};
        m.devices = busRoot();
        InstalledDevice device = withProblem(ftdi(), CM_PROB_FAILED_INSTALL);
        device.configFlags = configFlagDisabled;
        m.devices.push_back(device);
        ComMissingDevice d = onlyDevice();
        EXPECT_EQ(d.nReason, ComMissingDisabled);
        EXPECT_EQ(d.bProblemKnown, 0);
        EXPECT_EQ(m.callsTo("CM_Get_DevNode_Status"), 0);
    });
}

TEST(MissingDevicesBinding, WithoutTheWalkUpTheTreeNoneIsListed) {
    for (const char *entry : {"CM_Get_Parent", "CM_Get_Device_IDA", "SetupDiEnumDeviceInfo"}) {
        SCOPED_TRACE(entry);
        inFreshProcess([entry] {
            SimulatedMachine m;
            m.missingEntries = {entry};
            m.devices = busRoot();
            m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));
            EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 0);
            m.missingEntries.clear();  // found missing once, missing for good
            EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 0);
            expectNothingOpen();
        });
    }
}

TEST(MissingDevicesBinding, WithoutTheLibraryNoneIsListedUntilItComes) {
    inFreshProcess([] {
        SimulatedMachine m;
        m.setupApiPresent = false;
        m.devices = busRoot();
        m.devices.push_back(withProblem(ftdi(), CM_PROB_FAILED_INSTALL));
        EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 0);
        uint32_t error = 0;
        EXPECT_EQ(ComFindMissingDevicesWithReadError(nullptr, 0, &error), 0);
        EXPECT_EQ(error, static_cast<uint32_t>(ERROR_MOD_NOT_FOUND));
        m.setupApiPresent = true;
        EXPECT_EQ(ComFindMissingDevices(nullptr, 0), 1);
        expectNothingOpen();
    });
}

}  // namespace
