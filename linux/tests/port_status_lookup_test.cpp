// SPDX-License-Identifier: MIT
// The statuses of the ports of an installed machine: a Linux host over a
// synthetic tree reads its nodes without opening them; any other machine,
// as Windows, has only the verifying open to tell.
#include "installed_host.h"
#include "host_tree.h"
#include "open_watch.h"
#include "port_status_source.h"
#include "simulated_machine.h"
#include "status_printing.h"

#include <ComEnumPorts.h>

#include <gtest/gtest.h>


namespace {

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

struct Installed {
    win32::Machine *previous;
    explicit Installed(win32::Machine &machine) : previous(win32::setMachine(&machine)) {}
    ~Installed() { win32::setMachine(previous); }
};

class HostStatusTest : public ::testing::Test {
protected:
    HostTree tree;
    linux_host::InstalledHost host{tree.root()};
    const std::vector<std::string> names{"ttyACM0", "ttyUSB0", "ttyUSB1"};

    void SetUp() override {
        tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
        tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB1", "FT232R USB UART");
        tree.acmBoard(usbBus + "/1-3", "ttyACM0", "Pico");
        for (const std::string &name : names)
            if (!tree.terminal(name)) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
        tree.process(4711, "minicom", {"/dev/null", "/dev/ttyUSB1"});
    }
};

TEST_F(HostStatusTest, NoPortIsOpenedToLookUpItsStatus) {
    std::vector<std::string> nodes;
    for (const std::string &name : names) nodes.push_back(tree.root() + "dev/" + name);
    OpenWatch watch(nodes);
    std::vector<PortStatus> statuses = lookUpPortStatuses({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}, nullptr);
    EXPECT_EQ(statuses, (std::vector<PortStatus>{{PortState::Free, {}, {}},
                                                 {PortState::Free, {}, {}},
                                                 {PortState::Busy, {{4711, "minicom"}}, {}}}));
    EXPECT_EQ(watch.opened(), std::set<std::string>{});

    // The watch sees the opens of a verifying scan, so its silence above means something.
    std::vector<ComInfo> records(3);
    ComEnumPorts(records.data(), 3, 1);
    std::set<std::string> opened = watch.opened();
    EXPECT_TRUE(opened.count("ttyACM0") && opened.count("ttyUSB0")) << opened.size() << " opened";
}

TEST_F(HostStatusTest, AFailedVerifyingOpenOverridesOnlyAFreeLookingPort) {
    const uint32_t openErrors[] = {ERROR_SHARING_VIOLATION, ERROR_GEN_FAILURE, ERROR_SUCCESS, ERROR_SHARING_VIOLATION,
                                   ERROR_SHARING_VIOLATION};
    std::vector<PortStatus> statuses = lookUpPortStatuses(
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB9"}, openErrors);
    EXPECT_EQ(statuses, (std::vector<PortStatus>{
                            // held by a process this user may not see
                            {PortState::Busy, {}, {}},
                            // refused for a reason nothing tells
                            {},
                            {PortState::Free, {}, {}},
                            // the holder the lookup found stays
                            {PortState::Busy, {{4711, "minicom"}}, {}},
                            // a node that is not there stays unknown, whatever the open said
                            {},
                        }));
}

struct OpenCase {
    const char *what;
    std::optional<uint32_t> openError;  // nothing: not verified
    PortState state;
};

const OpenCase openCases[] = {
    {"not verified", std::nullopt, PortState::Unknown},
    {"opened", ERROR_SUCCESS, PortState::Free},
    {"access denied", ERROR_ACCESS_DENIED, PortState::Busy},
    {"sharing violation", ERROR_SHARING_VIOLATION, PortState::Busy},
    {"gone", ERROR_FILE_NOT_FOUND, PortState::Unknown},
    {"device failure", ERROR_GEN_FAILURE, PortState::Unknown},
};

class WindowsStatus : public ::testing::TestWithParam<OpenCase> {};

TEST_P(WindowsStatus, ComesFromTheVerifyingOpenAlone) {
    win32::SimulatedMachine machine;
    Installed installed(machine);
    const OpenCase &c = GetParam();
    uint32_t error = c.openError.value_or(0);
    std::vector<PortStatus> statuses = lookUpPortStatuses({"\\\\.\\COM1"}, c.openError ? &error : nullptr);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], (PortStatus{c.state, {}, {}}));
}

INSTANTIATE_TEST_SUITE_P(OpenErrors, WindowsStatus, ::testing::ValuesIn(openCases), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
