// SPDX-License-Identifier: MIT
// The missing devices the scan gives where no host tells them: found through
// the Win32 calls on a simulated machine, each with its reason's word, one
// remedy, valid UTF-8 texts, in the order of their places on the bus.
#include "enumeration_scan.h"
#include "remedies.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win32::InstalledDevice;
using win32::SimulatedMachine;

namespace {

const std::string rootHubId = "USB\\ROOT_HUB30\\4&1A2B3C4D&0&0";

InstalledDevice rootHub() {
    InstalledDevice hub;
    hub.instanceId = rootHubId;
    hub.parentInstanceId = "PCI\\VEN_8086&DEV_A36D\\3&11583659&0&A0";
    hub.hardwareIds = {"USB\\ROOT_HUB30"};
    return hub;
}

InstalledDevice device(std::string instanceId, std::string hardwareId, std::optional<int> port, DWORD problem) {
    InstalledDevice d;
    d.instanceId = std::move(instanceId);
    d.parentInstanceId = rootHubId;
    d.hardwareIds = {std::move(hardwareId)};
    if (port) d.locationPaths = {"PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(" + std::to_string(*port) + ")"};
    if (problem != 0) {
        d.status = DN_HAS_PROBLEM;
        d.problem = problem;
    }
    return d;
}

MissingDevice only() {
    std::vector<MissingDevice> found = findMissingDevices().devices;
    EXPECT_EQ(found.size(), 1u);
    return found.empty() ? MissingDevice{} : found[0];
}

TEST(MissingScan, DeviceWithoutDriverNamesTheVendorsDriver) {
    SimulatedMachine m;
    InstalledDevice d = device("USB\\VID_0403&PID_6001\\A50285BI", "USB\\VID_0403&PID_6001&REV_0600", 2, 28);
    d.description = "FT232R USB UART";
    m.devices = {rootHub(), d};

    MissingDevice found = only();

    EXPECT_EQ(found.location, "1-2");
    EXPECT_EQ(found.vendorId, 0x0403);
    EXPECT_EQ(found.productId, 0x6001);
    EXPECT_EQ(found.serialNumber, "A50285BI");
    EXPECT_EQ(found.manufacturer, std::nullopt);
    EXPECT_EQ(found.product, "FT232R USB UART");
    EXPECT_EQ(found.interfaceNumber, std::nullopt);
    EXPECT_EQ(found.driver, std::nullopt);
    EXPECT_EQ(found.reason, MissingReason::NoDriver);
    EXPECT_STREQ(missingReasonName(found.reason), "no-driver");
    EXPECT_EQ(found.problemCode, 28u);
    EXPECT_EQ(missingDeviceRemedy(found), "Windows has no driver for it: install the vendor's driver (FTDI VCP)");
    EXPECT_TRUE(found.holders.empty());
}

struct ReasonCase {
    const char *name;
    std::string hardwareId;
    DWORD problem;
    std::optional<std::string> service;
    MissingReason reason;
    std::optional<uint32_t> problemCode;
    std::string remedy;
};

class Reasons : public testing::TestWithParam<ReasonCase> {};

TEST_P(Reasons, HaveOneRemedy) {
    const ReasonCase &c = GetParam();
    SimulatedMachine m;
    InstalledDevice d = device("USB\\VID_1A86&PID_7523\\5&1C6B1AD0&0&2", c.hardwareId, std::nullopt, c.problem);
    d.service = c.service;
    if (c.problem == 0 && c.reason == MissingReason::Unknown) d.statusUnwritten = true;  // as Wine's
    m.devices = {rootHub(), d};

    MissingDevice found = only();

    EXPECT_EQ(found.reason, c.reason);
    EXPECT_EQ(found.problemCode, c.problemCode);
    EXPECT_EQ(found.driver, c.service);
    EXPECT_EQ(missingDeviceRemedy(found), c.remedy);
    EXPECT_EQ(missingDeviceRemedy(found).find('\n'), std::string::npos);
    // Windows made the instance id up: no serial; no location paths: no place.
    EXPECT_EQ(found.serialNumber, std::nullopt);
    EXPECT_EQ(found.location, std::nullopt);
}

const std::string ch340 = "USB\\VID_1A86&PID_7523&REV_0264";

INSTANTIATE_TEST_SUITE_P(
    Windows, Reasons,
    testing::Values(
        ReasonCase{"Disabled", ch340, 22, std::string("CH341SER"), MissingReason::Disabled, 22u,
                   "enable it in Device Manager"},
        ReasonCase{"FailedStart", ch340, 10, std::string("CH341SER"), MissingReason::FailedStart, 10u,
                   "its driver did not start (code 10): replug it, or update its driver in Device Manager"},
        ReasonCase{"Problem", ch340, 43, std::nullopt, MissingReason::Problem, 43u,
                   "Device Manager shows problem code 43 for it: see the device's status there"},
        ReasonCase{"OtherDriver", ch340, 0, std::string("WinUSB"), MissingReason::OtherDriver, std::nullopt,
                   "WinUSB made no COM port for it: install the vendor's driver (WCH CH340) in Device Manager"},
        ReasonCase{"FtdiWithoutVcp", "USB\\VID_0403&PID_6015&REV_1000", 0, std::string("FTDIBUS"),
                   MissingReason::OtherDriver, std::nullopt,
                   "FTDI's driver made no COM port for it: tick \"Load VCP\" in its Advanced properties in Device "
                   "Manager, then replug it"},
        // Windows compares service names without regard to case, and so does the remedy.
        ReasonCase{"FtdiWithoutVcpInLowerCase", "USB\\VID_0403&PID_6015&REV_1000", 0, std::string("ftdibus"),
                   MissingReason::OtherDriver, std::nullopt,
                   "FTDI's driver made no COM port for it: tick \"Load VCP\" in its Advanced properties in Device "
                   "Manager, then replug it"},
        ReasonCase{"Unknown", ch340, 0, std::nullopt, MissingReason::Unknown, std::nullopt,
                   "Windows does not tell why it has no COM port: see the device in Device Manager"},
        ReasonCase{"ProlificWithoutDriver", "USB\\VID_067B&PID_23A3&REV_0300", 28, std::nullopt,
                   MissingReason::NoDriver, 28u,
                   "Windows has no driver for it: install the vendor's driver (Prolific PL2303)"},
        ReasonCase{"SiliconLabsNotConfigured", "USB\\VID_10C4&PID_EA60&REV_0100", 1, std::nullopt,
                   MissingReason::NoDriver, 1u,
                   "Windows has no driver for it: install the vendor's driver (Silicon Labs CP210x)"}),
    [](const testing::TestParamInfo<ReasonCase> &info) { return std::string(info.param.name); });

TEST(MissingScan, CdcInterfaceWithoutDriverNamesWindowsOwn) {
    SimulatedMachine m;
    InstalledDevice d = device("USB\\VID_2341&PID_8036&MI_00\\6&2D3F1A1&0&0000", "USB\\VID_2341&PID_8036&MI_00",
                             std::nullopt, 28);
    d.compatibleIds = {"USB\\Class_02&SubClass_02&Prot_01"};
    m.devices = {rootHub(), d};

    MissingDevice found = only();

    EXPECT_EQ(found.interfaceNumber, 0);
    EXPECT_EQ(missingDeviceRemedy(found), "Windows has no driver for it: Windows 10 and later bind their own (usbser); on older "
                            "Windows install the maker's .inf for usbser.sys");
}

// Record texts are UTF-8 on Linux: a byte that does not decode becomes U+FFFD.
TEST(MissingScan, TextsAreValidUtf8) {
    SimulatedMachine m;
    InstalledDevice d = device("USB\\VID_0403&PID_6001\\A5\xE9", "USB\\VID_0403&PID_6001", 2, 28);
    d.description = "Pr\xC3\xBC""fadapter \xFF";
    d.manufacturer = "";
    m.devices = {rootHub(), d};

    MissingDevice found = only();

    EXPECT_EQ(found.product, "Pr\xC3\xBC""fadapter \xEF\xBF\xBD");
    EXPECT_EQ(found.serialNumber, "A5\xEF\xBF\xBD");
    EXPECT_EQ(found.manufacturer, std::nullopt);  // an empty text is unknown
}

TEST(MissingScan, InTheOrderOfTheirPlacesAndThoseWithoutLast) {
    SimulatedMachine m;
    m.devices = {rootHub(),
                 device("USB\\VID_0403&PID_6001\\NOWHERE1", "USB\\VID_0403&PID_6001", std::nullopt, 28),
                 device("USB\\VID_0403&PID_6001\\PORT10", "USB\\VID_0403&PID_6001", 10, 28),
                 device("USB\\VID_0403&PID_6001\\NOWHERE2", "USB\\VID_0403&PID_6001", std::nullopt, 28),
                 device("USB\\VID_0403&PID_6001\\PORT2", "USB\\VID_0403&PID_6001", 2, 28),
                 device("USB\\VID_0403&PID_6001\\PORT9", "USB\\VID_0403&PID_6001", 9, 28)};

    std::vector<std::string> serials;
    for (const MissingDevice &found : findMissingDevices().devices) serials.push_back(found.serialNumber.value_or("?"));

    EXPECT_EQ(serials, (std::vector<std::string>{"PORT2", "PORT9", "PORT10", "NOWHERE1", "NOWHERE2"}));
}

TEST(MissingScan, NoneWhereTheMachineHasNone) {
    SimulatedMachine m;
    m.devices = {rootHub()};
    MissingSearch search = findMissingDevices();
    EXPECT_TRUE(search.devices.empty());
    EXPECT_FALSE(search.failure);
}

}  // namespace
