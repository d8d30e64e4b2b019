// A setup library without one of its entries leaves the binding broken for
// the life of the process: loaded, never loaded again, every scan empty.
// Each case needs a process of its own; ctest runs every case in one.
#include "ComEnumPorts.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

namespace {

bool bindingTried = false;

class MissingEntry : public testing::TestWithParam<const char *> {};

TEST_P(MissingEntry, BreaksTheBindingForTheLifeOfTheProcess) {
    if (bindingTried) GTEST_SKIP() << "the binding was made earlier in this process; ctest runs each case alone";
    bindingTried = true;

    win32::SimulatedMachine m;
    m.interfaces = {{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Communications Port (COM1)",
                     "Communications Port", std::nullopt, win32::portNameKey("COM1")}};
    m.missingEntries = {GetParam()};
    ComInfo records[1];

    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
    EXPECT_EQ(m.callsTo("LoadLibraryA"), 1);
    EXPECT_EQ(m.callsTo("GetProcAddress"), 6);  // every entry is looked up, even after a missing one

    m.missingEntries.clear();
    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
    EXPECT_EQ(ComEnumPorts(records, 1, 0), 0);
    EXPECT_EQ(m.callsTo("LoadLibraryA"), 1);
    EXPECT_EQ(m.callsTo("GetProcAddress"), 6);
    EXPECT_EQ(m.callsTo("SetupDiGetClassDevsA"), 0);
}

INSTANTIATE_TEST_SUITE_P(EachEntry, MissingEntry,
                         testing::Values("SetupDiGetClassDevsA", "SetupDiOpenDevRegKey", "SetupDiEnumDeviceInterfaces",
                                         "SetupDiGetDeviceInterfaceDetailA", "SetupDiGetDeviceRegistryPropertyA",
                                         "SetupDiDestroyDeviceInfoList"),
                         [](const testing::TestParamInfo<const char *> &info) { return std::string(info.param); });

TEST(BoundLibrary, OutlivesTheMachineThatOfferedIt) {
    if (bindingTried) GTEST_SKIP() << "the binding was made earlier in this process; ctest runs each case alone";
    bindingTried = true;
    {
        win32::SimulatedMachine m;
        EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
        EXPECT_EQ(m.callsTo("GetProcAddress"), 6);
    }
    // The library stays loaded: a later machine that lacks it still finds its ports.
    win32::SimulatedMachine later;
    later.setupApiPresent = false;
    later.interfaces = {{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Port (COM1)", "Port",
                         std::nullopt, win32::portNameKey("COM1")}};
    EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 1);
    EXPECT_EQ(later.callsTo("LoadLibraryA"), 0);
}

}  // namespace
