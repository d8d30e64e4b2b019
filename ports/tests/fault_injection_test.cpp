// SPDX-License-Identifier: MIT
// Walks one injected failure through every platform call of a scan, for each
// strategy: whichever call fails, every key, file and device information set
// is closed again and the records stay well formed.
#include "scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <functional>

using win32::SimulatedMachine;

namespace {

void deviceInterfaces(SimulatedMachine &m) {
    m.interfaces = {
        {"\\\\?\\USB#VID_0000&PID_0000#FAKE1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "USB Device (COM4)",
         "USB Device", "USB 1-1", win32::portNameKey("COM4")},
        {"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Communications Port (COM1)",
         "Communications Port", std::nullopt, win32::portNameKey("COM1")},
        {"\\\\?\\ROOT#PORTS#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", std::nullopt, "No name", std::nullopt,
         std::nullopt},
    };
    for (auto &i : m.interfaces) m.addDeviceFile(i.devicePath);
}

void nt4(SimulatedMachine &m) {
    m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    m.addDeviceFile("\\\\.\\COM1");
    m.addDeviceFile("\\\\.\\COM2", ERROR_SHARING_VIOLATION);
    m.addDeviceFile("\\\\.\\COM5");
}

void windows98(SimulatedMachine &m) {
    m.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
    m.registry.key("Enum\\BIOS\\*PNP0501\\0D").setText("PORTNAME", "COM1").setText("FRIENDLYNAME", "COM one");
    m.registry.key("Enum\\ISAPNP\\*PNP0501\\01").setText("PORTNAME", "COM1");
    m.registry.key("Enum\\USBPORTS\\FAKE0001\\0000").setText("PORTNAME", "COM5");
    m.registry.key("Enum\\ROOT\\*PNP0500\\0000").setText("PORTNAME", "COM2");
    m.addDeviceFile("\\\\.\\COM1");
    m.addDeviceFile("\\\\.\\COM5");
}

struct Generation {
    const char *name;
    std::function<void(SimulatedMachine &)> build;
};

class FaultInjection : public testing::TestWithParam<Generation> {};

TEST_P(FaultInjection, EveryFailingCallLeavesNothingOpen) {
    // A clean scan first, to bind the setup library and to learn how many
    // calls a scan makes. The binding is made once per process and is not
    // walked through here.
    int callsInScan = 0;
    {
        SimulatedMachine m;
        GetParam().build(m);
        scan(1);
        m.calls.clear();
        Scan clean = scan(1);
        ASSERT_GT(clean.records.size(), 0u);
        callsInScan = static_cast<int>(m.calls.size());
        expectNothingOpen();
    }
    ASSERT_GT(callsInScan, 5);

    for (int k = 1; k <= callsInScan; ++k) {
        SimulatedMachine m;
        GetParam().build(m);
        m.failCall = k;
        Scan s = scan(1);
        SCOPED_TRACE("failing call " + std::to_string(k) + ": " +
                     (k <= int(m.calls.size()) ? m.calls[k - 1] : std::string("?")));
        expectNothingOpen();
        for (const ComInfo &r : s.records) expectWellFormed(r);
    }
}

INSTANTIATE_TEST_SUITE_P(AllStrategies, FaultInjection,
                         testing::Values(Generation{"deviceInterfaces", deviceInterfaces}, Generation{"nt4", nt4},
                                         Generation{"windows98", windows98}),
                         [](const testing::TestParamInfo<Generation> &info) { return std::string(info.param.name); });

}  // namespace
