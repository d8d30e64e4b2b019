// SPDX-License-Identifier: MIT
// Each port's status from the simulated handle table, alone and with the
// verifying open's answers.
#include "enumeration_scan.h"
#include "handle_table_statuses.h"
#include "thread_refusal.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <string>
#include <vector>

using win32::ProcessHandle;
using win32::SimulatedMachine;
using win32::SystemProcess;

namespace {

ProcessHandle port(uintptr_t value, const char *name) {
    ProcessHandle handle;
    handle.value = value;
    handle.typeIndex = 37;
    handle.objectName = name;
    return handle;
}

const std::vector<std::string> paths = {"\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                                        "\\\\.\\COM3", "\\\\.\\COM5"};
const std::vector<std::string> names = {"COM1", "COM3", "COM5"};

PortStatus status(PortState state, std::vector<PortHolder> holders = {}, std::optional<int32_t> unseen = 0) {
    PortStatus s;
    s.state = state;
    s.holders = std::move(holders);
    s.unseenProcesses = unseen;
    return s;
}

struct StatusCase {
    const char *name;
    bool denied;                   // a process this account cannot open holds files
    std::vector<uint32_t> opened;  // the verifying open's errors, if verified
    std::vector<PortStatus> expected;
};

class HandleStatus : public testing::TestWithParam<StatusCase> {
protected:
    HandleStatus() {
        m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM")
            .setText("\\Device\\Serial0", "COM1")
            .setText("\\Device\\Serial2", "COM3");
        m.systemProcesses = std::vector<SystemProcess>{{812, "putty.exe", true, {port(4, "\\Device\\Serial2")}},
                                                       {900, "python.exe", true, {port(4, "\\Device\\Serial2")}}};
    }
    SimulatedMachine m;
};

const std::vector<PortHolder> comHolders = {{812, "putty.exe"}, {900, "python.exe"}};

TEST_P(HandleStatus, HoldersMakeAPortBusyAndOnlyASeenMachineAFreeOne) {
    const StatusCase &c = GetParam();
    if (c.denied) m.systemProcesses->push_back({4, "System", false, {port(4, "\\Device\\Serial9")}});
    HandleTableStatuses table(50);
    const std::vector<PortStatus> statuses =
        table.statusesOf(paths, names, c.opened.empty() ? nullptr : c.opened.data());
    EXPECT_EQ(statuses, c.expected);
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

// COM5 has no name the system gives its device: no holder of it could show.
INSTANTIATE_TEST_SUITE_P(
    Cases, HandleStatus,
    testing::Values(
        StatusCase{"AllSeen",
                   false,
                   {},
                   {status(PortState::Free, {}, std::nullopt), status(PortState::Busy, comHolders),
                    status(PortState::Unknown)}},
        StatusCase{"OneProcessUnseen",
                   true,
                   {},
                   {status(PortState::Unknown, {}, 1), status(PortState::Busy, comHolders, 1),
                    status(PortState::Unknown, {}, 1)}},
        // The holders tell, whatever the open said; a port that opened is free.
        StatusCase{"VerifiedWithOneUnseen",
                   true,
                   {ERROR_SUCCESS, ERROR_SUCCESS, ERROR_SHARING_VIOLATION},
                   {status(PortState::Free, {}, std::nullopt), status(PortState::Busy, comHolders, 1),
                    status(PortState::Busy, {}, 1)}},
        // Held by none that can be seen, yet it did not open: as the open said.
        StatusCase{"RefusedWithNoHolderSeen",
                   false,
                   {ERROR_SHARING_VIOLATION, ERROR_GEN_FAILURE, ERROR_SUCCESS},
                   {status(PortState::Busy), status(PortState::Busy, comHolders),
                    status(PortState::Free, {}, std::nullopt)}}),
    [](const auto &info) { return std::string(info.param.name); });

// The names are asked for on threads of their own. Where none can be made,
// no name is asked for: every process with a file the table lists is
// unseen, and each port is what its open said, with them counted.
TEST_F(HandleStatus, WithoutThreadsEveryProcessWithFilesIsUnseen) {
    m.systemProcesses->push_back({4, "System", false, {port(4, "\\Device\\Serial9")}});
    ProcessHandle event;
    event.value = 8;
    event.typeIndex = 16;
    event.file = false;
    m.systemProcesses->push_back({1000, "services.exe", true, {event}});
    // Unseen: putty.exe and python.exe, whose files go unnamed, and System,
    // which does not open; not services.exe, which holds no file.
    const std::vector<uint32_t> opened = {ERROR_SUCCESS, ERROR_SHARING_VIOLATION, ERROR_ACCESS_DENIED};
    std::vector<PortStatus> verified = statusesFromOpens(3, opened.data());
    for (PortStatus &s : verified)
        if (s.state != PortState::Free) s.unseenProcesses = 3;
    struct Case {
        const char *name;
        const uint32_t *opened;
        std::vector<PortStatus> expected;
    };
    const Case cases[] = {
        {"NotVerified", nullptr, std::vector<PortStatus>(3, status(PortState::Unknown, {}, 3))},
        {"Verified", opened.data(), verified},
    };
    ASSERT_EQ(verified[1].state, PortState::Busy);
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        HandleTableStatuses table(50);
        ThreadRefusal refusal;
        EXPECT_EQ(table.statusesOf(paths, names, c.opened), c.expected);
        EXPECT_GT(refusal.refusals(), 0);
        // The duplicates no thread took are closed.
        EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
    }
}

TEST(HandleStatusWithoutTable, TheVerifyingOpenTellsAsWithoutTheTable) {
    SimulatedMachine m;
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial2", "COM3");
    HandleTableStatuses table;
    const std::vector<uint32_t> opened = {ERROR_SUCCESS, ERROR_ACCESS_DENIED, ERROR_GEN_FAILURE};
    EXPECT_EQ(table.statusesOf(paths, names, opened.data()), statusesFromOpens(3, opened.data()));
    EXPECT_EQ(table.statusesOf(paths, names, nullptr), statusesFromOpens(3, nullptr));
}

TEST(HandleStatusByPath, APathOfAPortNamesIt) {
    SimulatedMachine m;
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial2", "COM3");
    m.systemProcesses = std::vector<SystemProcess>{{812, "putty.exe", true, {port(4, "\\Device\\Serial2")}}};
    // The statuses the Windows programs' source tells, from the table.
    EnumerationPortSource source(HolderLookUp::HandleTable);
    const std::vector<PortStatus> statuses = source.statuses({"\\\\.\\COM3", "\\\\.\\COM4"}, {}, nullptr);
    EXPECT_EQ(statuses, (std::vector<PortStatus>{status(PortState::Busy, {{812, "putty.exe"}}), status(PortState::Unknown)}));
}

}  // namespace
