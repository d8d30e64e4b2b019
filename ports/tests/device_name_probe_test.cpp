// SPDX-License-Identifier: MIT
// Windows NT 4: the ports are the device names \\.\COM1 to \\.\COM16 that exist.
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

using win32::SimulatedMachine;

namespace {

// Runs port scans on a simulated Windows NT 4 and checks which COM names they list. A table of
// machines covers gaps between numbers, the upper limit of 16, opens that fail and the order of
// the result. Two further tests cover a full buffer and verification. A test sets the version and
// adds its device files first, since the scan takes the machine as it stands and is not handed it
// as an argument.
struct ProbeCase {
    const char *name;
    std::vector<std::pair<int, DWORD>> devices;  // COM number, error of an open
    std::vector<std::string> found;
};

class DeviceNameProbe : public testing::TestWithParam<ProbeCase> {};

TEST_P(DeviceNameProbe, FindsTheNamesThatExist) {
    const ProbeCase &c = GetParam();
    SimulatedMachine m;
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    for (auto [n, error] : c.devices) m.addDeviceFile("\\\\.\\COM" + std::to_string(n), error);

    Scan s = scan();

    EXPECT_EQ(s.counted, static_cast<int32_t>(c.found.size()));
    EXPECT_EQ(portNames(s), c.found);
    for (const ComInfo &r : s.records) {
        SCOPED_TRACE(r.szPortName);
        EXPECT_EQ(std::string(r.szDevicePath), "\\\\.\\" + std::string(r.szPortName));
        EXPECT_STREQ(r.szFriendlyName, r.szPortName);  // the finishing pass fills it
        EXPECT_STREQ(r.szDescription, "");
        EXPECT_EQ(r.bUsbDevice, 0);
    }
    expectNothingOpen();
}

INSTANTIATE_TEST_SUITE_P(
    Table, DeviceNameProbe,
    testing::Values(
        ProbeCase{"none", {}, {}},
        ProbeCase{"com1AndCom3WithoutCom2", {{1, ERROR_SUCCESS}, {3, ERROR_SUCCESS}}, {"COM1", "COM3"}},
        ProbeCase{"nothingAbove16", {{16, ERROR_SUCCESS}, {17, ERROR_SUCCESS}, {100, ERROR_SUCCESS}}, {"COM16"}},
        ProbeCase{"heldOpenByAnotherProgram", {{2, ERROR_SHARING_VIOLATION}, {4, ERROR_ACCESS_DENIED}},
                  {"COM2", "COM4"}},
        ProbeCase{"anyOtherFailureStillExists", {{9, ERROR_GEN_FAILURE}, {10, ERROR_PATH_NOT_FOUND}},
                  {"COM9", "COM10"}},
        ProbeCase{"risingOrder", {{12, ERROR_SUCCESS}, {2, ERROR_SUCCESS}, {7, ERROR_SUCCESS}},
                  {"COM2", "COM7", "COM12"}}),
    [](const testing::TestParamInfo<ProbeCase> &info) { return std::string(info.param.name); });

TEST(DeviceNameProbe, StopsProbingAtCapacity) {
    SimulatedMachine m;
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    for (int n : {2, 5, 8}) m.addDeviceFile("\\\\.\\COM" + std::to_string(n));
    // Room for one record while three ports exist: the filling call returns what it stored, 1, not
    // the 3 that counting gives.
    ComInfo records[1];

    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 3);
    // The counting call is logged too; clearing the log leaves only the calls of the filling run
    // for the check at the end.
    m.calls.clear();
    EXPECT_EQ(ComEnumPorts(records, 1, 0), 1);

    EXPECT_STREQ(records[0].szPortName, "COM2");
    EXPECT_EQ(m.callsTo("CreateFileA"), 2);  // COM1 and COM2, nothing after
}

TEST(DeviceNameProbe, VerificationKeepsPortsThatOpenAndDropsTheRestInOrder) {
    SimulatedMachine m;
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    m.addDeviceFile("\\\\.\\COM1");
    // COM2 exists, so it is part of the count of 3, but it cannot be opened. Verification drops it
    // and COM3 moves up to the second place.
    m.addDeviceFile("\\\\.\\COM2", ERROR_SHARING_VIOLATION);
    m.addDeviceFile("\\\\.\\COM3");

    Scan s = scan(1);

    EXPECT_EQ(s.counted, 3);
    EXPECT_EQ(portNames(s), (std::vector<std::string>{"COM1", "COM3"}));
    expectNothingOpen();
}

}  // namespace
