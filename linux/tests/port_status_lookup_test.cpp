// SPDX-License-Identifier: MIT
// The statuses of a source's ports: a Linux host over a synthetic tree reads
// its nodes without opening them; a source that cannot, as Windows', has only
// the verifying open to tell.
#include "host_tree.h"
#include "linux_port_source.h"
#include "open_watch.h"
#include "status_printing.h"

#include <gtest/gtest.h>

#include <cctype>

namespace {

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

class HostStatusTest : public ::testing::Test {
protected:
    HostTree tree;
    linux_host::LinuxPortSource source{tree.root()};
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
    std::vector<PortStatus> statuses = source.statuses({"/dev/ttyACM0", "/dev/ttyUSB0", "/dev/ttyUSB1"}, {}, nullptr);
    EXPECT_EQ(statuses, (std::vector<PortStatus>{{PortState::Free, {}, {}},
                                                 {PortState::Free, {}, {}},
                                                 {PortState::Busy, {{4711, "minicom"}}, {}}}));
    EXPECT_EQ(watch.opened(), std::set<std::string>{});

    // The watch sees the opens of a verifying scan, so its silence above means something.
    source.scan({.verify = true});
    std::set<std::string> opened = watch.opened();
    EXPECT_TRUE(opened.count("ttyACM0") && opened.count("ttyUSB0")) << opened.size() << " opened";
}

TEST_F(HostStatusTest, AFailedVerifyingOpenOverridesOnlyAFreeLookingPort) {
    const uint32_t openErrors[] = {win32_error::sharingViolation, win32_error::generalFailure, win32_error::success,
                                   win32_error::sharingViolation, win32_error::sharingViolation};
    std::vector<PortStatus> statuses = source.statuses(
        {"/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB0", "/dev/ttyUSB1", "/dev/ttyUSB9"}, {}, openErrors);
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
    {"opened", win32_error::success, PortState::Free},
    {"access denied", win32_error::accessDenied, PortState::Busy},
    {"sharing violation", win32_error::sharingViolation, PortState::Busy},
    {"gone", win32_error::fileNotFound, PortState::Unknown},
    {"device failure", win32_error::generalFailure, PortState::Unknown},
};

// A source that tells no more than the opens, as Windows' does.
class OpensOnly final : public PortSource {
public:
    PortScan scan(const ScanRequest &) override { return {}; }
    MissingSearch missingDevices() override { return {}; }
};

class WindowsStatus : public ::testing::TestWithParam<OpenCase> {};

TEST_P(WindowsStatus, ComesFromTheVerifyingOpenAlone) {
    OpensOnly source;
    const OpenCase &c = GetParam();
    uint32_t error = c.openError.value_or(0);
    std::vector<PortStatus> statuses = source.statuses({"\\\\.\\COM1"}, {}, c.openError ? &error : nullptr);
    ASSERT_EQ(statuses.size(), 1u);
    EXPECT_EQ(statuses[0], (PortStatus{c.state, {}, {}}));
}

INSTANTIATE_TEST_SUITE_P(OpenErrors, WindowsStatus, ::testing::ValuesIn(openCases), [](const auto &info) {
    std::string name;
    for (const char *c = info.param.what; *c; ++c) name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
    return name;
});

}  // namespace
