// The statuses of the ports of an installed machine: a Linux host over a
// synthetic tree reads its nodes without opening them; any other machine,
// as Windows, has only the verifying open to tell.
#include "host_machine.h"
#include "host_tree.h"
#include "status_printing.h"
#include "open_watch.h"
#include "port_status.h"
#include "simulated_machine.h"

#include <fcntl.h>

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
    win32::HostMachine host{tree.root()};
    Installed installed{host};

    void SetUp() override {
        tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
        tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB1", "FT232R USB UART");
        tree.acmBoard(usbBus + "/1-3", "ttyACM0", "Pico");
    }
};

TEST_F(HostStatusTest, NoPortIsOpenedToLookUpItsStatus) {
    OpenWatch watch(tree.root() + "dev");
    std::vector<PortStatus> statuses = lookUpPortStatuses({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}, nullptr);
    ASSERT_EQ(statuses.size(), 3u);
    for (const PortStatus &status : statuses) EXPECT_EQ(status.state, PortState::Free);
    EXPECT_EQ(watch.opened(), std::set<std::string>{});

    // The watch sees an open of a node, so its silence above means something.
    // (A verifying scan opens no plain file now: only character devices.)
    close(open((tree.root() + "dev/ttyUSB0").c_str(), O_RDONLY | O_CLOEXEC));
    EXPECT_EQ(watch.opened(), (std::set<std::string>{"ttyUSB0"}));
}

TEST_F(HostStatusTest, AFailedVerifyingOpenOverridesOnlyAFreeLookingPort) {
    std::filesystem::remove(tree.root() + "dev/ttyACM0");
    const uint32_t openErrors[] = {ERROR_SHARING_VIOLATION, ERROR_GEN_FAILURE, ERROR_SUCCESS, ERROR_SHARING_VIOLATION};
    std::vector<PortStatus> statuses =
        lookUpPortStatuses({"/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB1", "/dev/ttyACM0"}, openErrors);
    ASSERT_EQ(statuses.size(), 4u);
    // Held by a process this user may not see; refused for a reason nothing tells; opened.
    EXPECT_EQ(statuses[0], (PortStatus{PortState::Busy, {}, {}}));
    EXPECT_EQ(statuses[1], PortStatus{});
    EXPECT_EQ(statuses[2], (PortStatus{PortState::Free, {}, {}}));
    // A node that has gone stays unknown, whatever the open said.
    EXPECT_EQ(statuses[3], PortStatus{});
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
