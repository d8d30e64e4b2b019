// SPDX-License-Identifier: MIT
// The watch over the Linux host, reading a synthetic sysfs and /dev tree in
// which adapters are plugged in and pulled out, on a scripted clock.
#include "host_tree.h"
#include "linux_port_source.h"
#include "scripted_watch.h"

#include <gtest/gtest.h>

#include <filesystem>

namespace {

using Entries = std::vector<std::string>;

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

class HostWatchTest : public ::testing::Test {
protected:
    HostTree tree;
    linux_host::LinuxPortSource source{tree.root()};
    ScriptedWatch w;

    HostWatchTest() { w.scan = [this] { return watchScan(source); }; }

    // What pulling the plug leaves: no device directory, no class entry, no node.
    void unplug(const std::string &usbDevice, const std::string &name) {
        for (const std::string &path : {usbDevice, "sys/class/tty/" + name, "dev/" + name})
            std::filesystem::remove_all(tree.root() + path);
    }
};

TEST_F(HostWatchTest, AdaptersPluggedInAndPulledOutBetweenScans) {
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    w.events.at(500, [this] { tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB0", "FT232R USB UART"); }, true);
    w.events.at(1500, [this] { unplug(usbBus + "/1-2", "ttyUSB0"); }, true);
    // Nobody announces this one: the periodic rescan finds it.
    w.events.at(2500, [this] { tree.acmBoard(usbBus + "/1-3", "ttyACM0", "Pico"); });
    // Plugged in again: an arrival like the first.
    w.events.at(4000, [this] { tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB0", "FT232R USB UART"); }, true);
    w.events.stopAt(5000);
    EXPECT_EQ(w.run(), watch::Ending::Stopped);
    EXPECT_EQ(w.entries, (Entries{"0 =ttyS0", "540 +ttyUSB0", "1540 -ttyUSB0", "3540 +ttyACM0", "4040 +ttyUSB0"}));
}

// sys/class/tty gone for a while, as when no descriptor is left to open it:
// those scans tell nothing, and no port leaves or arrives for them.
TEST_F(HostWatchTest, ADeviceTreeThatCannotBeReadForAWhileMakesNoPortLeave) {
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    const std::string classes = tree.root() + "sys/class/tty", away = classes + ".away";
    w.events.at(500, [&] { std::filesystem::rename(classes, away); }, true);
    w.events.announceAt(1500);
    // Back with an adapter more, which the next periodic rescan finds.
    w.events.at(3000, [&] {
        std::filesystem::rename(away, classes);
        tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB0", "FT232R USB UART");
    });
    w.events.stopAt(5000);
    EXPECT_EQ(w.run(), watch::Ending::Stopped);
    EXPECT_EQ(w.entries, (Entries{"0 =ttyS0", "3690 +ttyUSB0"}));
}

}  // namespace
