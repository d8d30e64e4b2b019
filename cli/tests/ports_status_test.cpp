// SPDX-License-Identifier: MIT
// vestrel_ports --status over a Linux host's synthetic tree: what it says of
// a port another process holds and of a free one, and that it opens no port
// unless --verify asks it to.
#include "ports_command.h"

#include "host_tree.h"
#include "linux_port_source.h"
#include "open_watch.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

std::string runOver(PortSource &source, std::vector<const char *> args) {
    args.insert(args.begin(), "vestrel_ports");
    StringOutput out, err;
    EXPECT_EQ(runPortsCommand(source, static_cast<int>(args.size()), args.data(), out, err), 0) << err.text;
    return out.text;
}

// A tree whose sys/class/tty does not open: no report, status 3, and why.
TEST(UnreadableDeviceTree, ExitsWithStatus3AndSaysWhy) {
    HostTree tree;
    std::filesystem::remove_all(tree.root() + "sys");
    linux_host::LinuxPortSource source{tree.root()};
    for (std::vector<const char *> args : {std::vector<const char *>{"vestrel_ports"}, {"vestrel_ports", "--json"},
                                           {"vestrel_ports", "--status", "--long"}, {"vestrel_ports", "--usb"},
                                           {"vestrel_ports", "--missing"}, {"vestrel_ports", "--missing", "--json"}}) {
        StringOutput out, err;
        EXPECT_EQ(runPortsCommand(source, static_cast<int>(args.size()), args.data(), out, err), 3) << args.back();
        EXPECT_EQ(out.text, "");
        EXPECT_NE(err.text.find("cannot read the device tree (/sys/class/tty: "), std::string::npos) << err.text;
    }
}

// ComDB is Windows': a Linux host refuses --reserved in one line.
TEST(Reserved, ALinuxHostRefusesIt) {
    HostTree tree;
    linux_host::LinuxPortSource source{tree.root()};
    for (std::vector<const char *> args : {std::vector<const char *>{"vestrel_ports", "--reserved"},
                                           {"vestrel_ports", "--reserved", "--json"}}) {
        StringOutput out, err;
        EXPECT_EQ(runPortsCommand(source, static_cast<int>(args.size()), args.data(), out, err), 2) << args.back();
        EXPECT_EQ(out.text, "");
        EXPECT_EQ(err.text, "vestrel_ports: --reserved reads Windows' COM Name Arbiter database (ComDB); Linux keeps none\n");
    }
}

// A plain listing on a terminal points to --missing where a device has no
// port; on a pipe, or with nothing missing, it says nothing more.
TEST(MissingHint, OnATerminalOneLinePointsToMissing) {
    HostTree tree;
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    linux_host::LinuxPortSource source{tree.root()};
    auto plain = [&source](bool onTerminal, std::vector<const char *> args) {
        args.insert(args.begin(), "vestrel_ports");
        StringOutput out, err;
        bool (*terminal)() = onTerminal ? +[] { return true; } : +[] { return false; };
        EXPECT_EQ(runPortsCommand(source, static_cast<int>(args.size()), args.data(), out, err, TextReport::Utf8, terminal),
                  0);
        return err.text;
    };
    EXPECT_EQ(plain(true, {}), "");
    tree.usbDevice(usbBus + "/1-2", "1a86", "7523");
    tree.usbInterface(usbBus + "/1-2", 0, "ff", "01", "02");
    EXPECT_EQ(plain(true, {}),
              "vestrel_ports: 1 USB device looks like a serial adapter but has no port: see vestrel_ports --missing\n");
    EXPECT_EQ(plain(false, {}), "");
    EXPECT_EQ(plain(true, {"--json"}), "");
}

// A board that minicom holds and an adapter nobody holds.
class StatusCommand : public ::testing::Test {
protected:
    HostTree tree;
    linux_host::LinuxPortSource source{tree.root()};

    std::string run(std::vector<const char *> args) { return runOver(source, std::move(args)); }

    void SetUp() override {
        tree.acmBoard(usbBus + "/1-3", "ttyACM0", "Pico");
        tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
        for (const char *name : {"ttyACM0", "ttyUSB0"})
            if (!tree.terminal(name)) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
        tree.process(4711, "minicom", {"/dev/null", "/dev/null", "/dev/null", "/dev/ttyACM0"});
    }
};

TEST_F(StatusCommand, TextShowsTheHolderOfABusyPort) {
    EXPECT_EQ(run({"--status"}), "1. Port\n"
                                 "   Port = ttyACM0\n"
                                 "   Name = Pico (ttyACM0)\n"
                                 "   Path = /dev/ttyACM0\n"
                                 "   Desk = Pico\n"
                                 "   USB = 1\n"
                                 "   Status = busy\n"
                                 "   Holder = 4711 minicom\n"
                                 "\n"
                                 "2. Port\n"
                                 "   Port = ttyUSB0\n"
                                 "   Name = FT232R USB UART (ttyUSB0)\n"
                                 "   Path = /dev/ttyUSB0\n"
                                 "   Desk = FT232R USB UART\n"
                                 "   USB = 1\n"
                                 "   Status = free\n"
                                 "\n"
                                 "*** END ***\n");
}

TEST_F(StatusCommand, JsonHasTheStatusKeysAfterTheIdentity) {
    nlohmann::ordered_json ports = nlohmann::ordered_json::parse(run({"--status", "--json"}));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["status"], "busy");
    EXPECT_EQ(ports[0]["holders"], nlohmann::ordered_json::parse(R"([{"pid": 4711, "command": "minicom"}])"));
    EXPECT_EQ(ports[0]["access"], nullptr);
    EXPECT_EQ(ports[1]["status"], "free");
    EXPECT_EQ(ports[1]["holders"], nlohmann::ordered_json::array());
    std::vector<std::string> keys;
    for (auto &item : ports[0].items()) keys.push_back(item.key());
    ASSERT_GE(keys.size(), 5u);
    EXPECT_EQ(std::vector<std::string>(keys.end() - 5, keys.end()),
              (std::vector<std::string>{"driver_date", "status", "holders", "access", "unseen"}));
    EXPECT_EQ(ports[0]["unseen"], nullptr);  // Linux counts no processes it may not see
}

TEST_F(StatusCommand, VerifiedPortThatDoesNotOpenStaysWithItsStatus) {
    EXPECT_EQ(run({"--verify", "--paths"}), "/dev/ttyUSB0\n");
    nlohmann::json ports = nlohmann::json::parse(run({"--verify", "--status", "--json"}));
    ASSERT_EQ(ports.size(), 2u);
    EXPECT_EQ(ports[0]["port"], "ttyACM0");
    EXPECT_EQ(ports[0]["status"], "busy");
    EXPECT_EQ(ports[1]["status"], "free");
}

TEST_F(StatusCommand, NoPortIsOpenedWithoutVerify) {
    OpenWatch watch({tree.root() + "dev/ttyACM0", tree.root() + "dev/ttyUSB0"});
    for (std::vector<const char *> args : {std::vector<const char *>{"--status"}, {"--status", "--long"},
                                           {"--status", "--json"}, {"--status", "--usb", "--match", "pico"}}) {
        SCOPED_TRACE(args.back());
        run(args);
        EXPECT_EQ(watch.opened(), std::set<std::string>{});
    }
    // The watch sees the opens that --verify makes, so its silence above means something.
    run({"--status", "--verify"});
    EXPECT_EQ(watch.opened(), (std::set<std::string>{"ttyUSB0"}));
}

}  // namespace
