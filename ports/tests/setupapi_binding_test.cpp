// SPDX-License-Identifier: MIT
// The setup library is bound once per process: every state it can be found in
// (absent, or present with any of its six entries missing) and what the
// following scans make of it, when the library later becomes whole and when
// it goes away again. Each state starts unbound, in a process of its own.
#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "ComMissingDevices.h"
#include "ComReservedNumbers.h"
#include "fresh_process.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

const char *const entries[] = {"SetupDiGetClassDevsA",
                               "SetupDiOpenDevRegKey",
                               "SetupDiEnumDeviceInterfaces",
                               "SetupDiGetDeviceInterfaceDetailA",
                               "SetupDiGetDeviceRegistryPropertyA",
                               "SetupDiDestroyDeviceInfoList"};
const int entryCount = 6;

struct LibraryState {
    bool present;
    unsigned missing;  // bit i: entries[i] is not in the library
};

std::vector<LibraryState> everyState() {
    std::vector<LibraryState> states = {{false, 0}};
    for (unsigned missing = 0; missing < (1u << entryCount); ++missing) states.push_back({true, missing});
    return states;
}

std::string stateName(const testing::TestParamInfo<LibraryState> &info) {
    if (!info.param.present) return "absent";
    if (info.param.missing == 0) return "whole";
    std::string name = "without";
    for (int i = 0; i < entryCount; ++i)
        if (info.param.missing & (1u << i)) name += std::string("_") + (entries[i] + 7);  // past "SetupDi"
    return name;
}

class SetupApiBinding : public testing::TestWithParam<LibraryState> {};

TEST_P(SetupApiBinding, FirstStateDecidesEveryLaterScan) {
    inFreshProcess([state = GetParam()] {
        win32::SimulatedMachine m;
        m.interfaces = {{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                         "Communications Port (COM1)", "Communications Port", std::nullopt,
                         win32::portNameKey("COM1")}};
        m.setupApiPresent = state.present;
        for (int i = 0; i < entryCount; ++i)
            if (state.missing & (1u << i)) m.missingEntries.insert(entries[i]);
        const bool bound = state.present && state.missing == 0;
        ComInfo records[1];

        // The first scan loads the library and, if it loads, looks up every
        // entry, even after a missing one.
        EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), bound ? 1 : 0);
        EXPECT_EQ(m.callsTo("LoadLibraryA"), 1);
        EXPECT_EQ(m.callsTo("GetProcAddress"), state.present ? entryCount : 0);
        if (!bound) {
            EXPECT_EQ(m.callsTo("SetupDiGetClassDevsA"), 0);
        }

        // The library becomes whole: an absent one is loaded now and found
        // bound; one that lacked an entry stays broken, never loaded again.
        m.setupApiPresent = true;
        m.missingEntries.clear();
        const bool boundNow = bound || !state.present;
        EXPECT_EQ(ComEnumPorts(records, 1, 0), boundNow ? 1 : 0);
        EXPECT_EQ(m.callsTo("LoadLibraryA"), state.present ? 1 : 2);
        EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount);
        if (boundNow) {
            EXPECT_STREQ(records[0].szPortName, "COM1");
        } else {
            EXPECT_EQ(m.callsTo("SetupDiGetClassDevsA"), 0);
        }

        // The library goes away: a bound one stays bound, a broken one broken.
        const int loads = m.callsTo("LoadLibraryA");
        m.setupApiPresent = false;
        EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), boundNow ? 1 : 0);
        EXPECT_EQ(ComEnumPorts(records, 1, 0), boundNow ? 1 : 0);
        EXPECT_EQ(m.callsTo("LoadLibraryA"), loads);
        EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount);
        EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    });
}

INSTANTIATE_TEST_SUITE_P(EveryState, SetupApiBinding, testing::ValuesIn(everyState()), stateName);

// The identity's entries are looked up on the first scan that asks for an
// identity; one that is missing leaves only the fields it serves unknown.
struct IdentityEntry {
    const char *entry;
    const char *serialNumber, *product;
    int32_t interfaceNumber;
};

class MissingIdentityEntry : public testing::TestWithParam<IdentityEntry> {};

TEST_P(MissingIdentityEntry, LeavesOnlyItsFieldsUnknown) {
    inFreshProcess([expected = GetParam()] {
        win32::SimulatedMachine m;
        m.interfaces = {{"\\\\?\\USB#VID_2341&PID_8036&MI_01#6&2d&0&0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                         "USB Serial Device (COM5)", "USB Serial Device", std::nullopt, win32::portNameKey("COM5")}};
        m.interfaces[0].identity = {"USB\\VID_2341&PID_8036&MI_01\\6&2d&0&0001", "USB\\VID_2341&PID_8036\\SER1",
                                    {"USB\\VID_2341&PID_8036&MI_01"}, "Maker", "Board", {}};
        m.missingEntries = {expected.entry};
        ComInfo records[1];
        ComIdentity identities[1];

        ASSERT_EQ(ComEnumPorts(records, 1, 0), 1);
        EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount);  // a scan without identity looks up none of them
        ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);
        ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);
        EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount + 4);  // once, for every one of them

        EXPECT_STREQ(records[0].szPortName, "COM5");
        EXPECT_EQ(identities[0].nVendorId, 0x2341);
        EXPECT_EQ(identities[0].nProductId, 0x8036);
        EXPECT_EQ(identities[0].nInterfaceNumber, expected.interfaceNumber);
        EXPECT_STREQ(identities[0].szSerialNumber, expected.serialNumber);
        EXPECT_STREQ(identities[0].szProduct, expected.product);
        EXPECT_STREQ(identities[0].szManufacturer, "Maker");
    });
}

INSTANTIATE_TEST_SUITE_P(EachEntry, MissingIdentityEntry,
                         testing::Values(IdentityEntry{"SetupDiGetDeviceInstanceIdA", "", "Board", -1},
                                         IdentityEntry{"SetupDiGetDevicePropertyW", "SER1", "", 1},
                                         IdentityEntry{"CM_Get_Parent", "", "Board", 1},
                                         IdentityEntry{"CM_Get_Device_IDA", "", "Board", 1}),
                         [](const testing::TestParamInfo<IdentityEntry> &info) {
                             return std::string(info.param.entry);
                         });

// The names' entry is looked up on the first scan that asks for names; without
// it no interface has a name of its own, and the rest is as it would be.
TEST(NamesEntry, IsLookedUpOnceOnTheFirstScanWithNamesAndMayBeMissing) {
    for (bool missing : {false, true}) {
        inFreshProcess([missing] {
            win32::SimulatedMachine m;
            m.interfaces = {{"\\\\?\\USB#VID_2341&PID_8036&MI_01#6&2d&0&0001#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                             "USB Serial Device (COM5)", "USB Serial Device", std::nullopt, win32::portNameKey("COM5")}};
            m.interfaces[0].identity = {"USB\\VID_2341&PID_8036&MI_01\\6&2d&0&0001", "USB\\VID_2341&PID_8036\\SER1",
                                        {"USB\\VID_2341&PID_8036&MI_01"}, "Maker", "UART", {}};
            m.interfaces[0].identity.parentBusReportedDescription = "Board";
            if (missing) m.missingEntries = {"CM_Get_DevNode_PropertyW"};
            ComInfo records[1];
            ComIdentity identities[1];
            ComOtherNames names[1];

            ASSERT_EQ(ComEnumPortsWithIdentity(records, identities, 1, 0), 1);
            EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount + 4);  // no scan without names looks it up
            ASSERT_EQ(ComEnumPortsWithNames(records, identities, names, nullptr, 1, 0), 1);
            ASSERT_EQ(ComEnumPortsWithNames(records, identities, names, nullptr, 1, 0), 1);
            EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount + 5);  // once

            EXPECT_STREQ(names[0].szInterfaceName, missing ? "" : "UART");
            EXPECT_STREQ(identities[0].szSerialNumber, "SER1");
            EXPECT_STREQ(identities[0].szProduct, "UART");
            EXPECT_EQ(m.callsTo("CM_Get_DevNode_PropertyW"), missing ? 0 : 2);
        });
    }
}

// The binding belongs to the process, not to the machine that offered it.
TEST(BoundLibrary, OutlivesTheMachineThatOfferedIt) {
    inFreshProcess([] {
        {
            win32::SimulatedMachine m;
            EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 0);
            EXPECT_EQ(m.callsTo("GetProcAddress"), entryCount);
        }
        win32::SimulatedMachine later;
        later.setupApiPresent = false;
        later.interfaces = {{"\\\\?\\ACPI#PNP0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "Port (COM1)", "Port",
                             std::nullopt, win32::portNameKey("COM1")}};
        EXPECT_EQ(ComEnumPorts(nullptr, 0, 0), 1);
        EXPECT_EQ(later.callsTo("LoadLibraryA"), 0);
    });
}

// The port walk, the search for missing devices and the reserved numbers
// share one binding: the library is loaded once, and each entry looked up
// once, whichever asks first.
TEST(BoundLibrary, IsOneForEverySearchOfTheDeviceDatabase) {
    for (int first = 0; first < 3; ++first) {
        SCOPED_TRACE(first);
        inFreshProcess([first] {
            win32::SimulatedMachine m;
            // COM1 reserved, so that the devices are asked whose port it is.
            m.registry.key("SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter")
                .values.push_back({"ComDB", std::string(1, '\x01') + std::string(31, '\0'), REG_BINARY});
            auto searches = [] {
                ComInfo records[4];
                ComIdentity identities[4];
                EXPECT_GE(ComEnumPortsWithIdentity(records, identities, 4, 0), 0);
                EXPECT_GE(ComFindMissingDevices(nullptr, 0), 0);
                EXPECT_GE(ComFindReservedNumbers(nullptr, 0), 0);
            };
            // Each order of the first search, then all of them again.
            if (first == 1) {
                EXPECT_GE(ComFindMissingDevices(nullptr, 0), 0);
            } else if (first == 2) {
                EXPECT_GE(ComFindReservedNumbers(nullptr, 0), 0);
            }
            searches();
            const int lookUps = m.callsTo("GetProcAddress");
            searches();
            EXPECT_EQ(m.callsTo("LoadLibraryA"), 1);
            EXPECT_EQ(m.callsTo("GetProcAddress"), lookUps);
        });
    }
}

}  // namespace

