// SPDX-License-Identifier: MIT
// How sys/bus/usb names tell devices from interfaces, and listings too big
// for one read of a folder.
#include "usb_devices.h"
#include "ascii.h"
#include "host_tree.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace {

TEST(UsbNames, DevicesAndInterfacesAreToldByTheirNamesAlone) {
    const struct {
        const char *name;
        bool device;
        const char *interfaceOf;  // "" when no interface's
    } cases[] = {
        {"1-1", true, ""},           {"3-1.2.4", true, ""},         {"10-12", true, ""},
        {"1-1:1.0", false, "1-1"},   {"3-1.2:2.13", false, "3-1.2"}, {"1-0:1.0", false, "1-0"},
        {"usb1", false, ""},         {"1-", false, ""},             {"-1", false, ""},
        {"1-1.", false, ""},         {"1-.1", false, ""},           {"a-1", false, ""},
        {"1-1:1", false, ""},        {"1-1:1.", false, ""},         {"1-1:.0", false, ""},
        {"1-1:1.0x", false, ""},     {"1-1:1.0:2", false, ""},      {"1-1x:1.0", false, ""},
        {":1.0", false, ""},         {"", false, ""},
    };
    // A listing of a folder holding each name gives the devices among them.
    HostTree tree;
    std::vector<std::string> devices;
    for (const auto &c : cases) {
        EXPECT_EQ(linux_host::deviceOfInterface(c.name), c.interfaceOf) << c.name;
        if (*c.name) tree.file(std::string("sys/bus/usb/devices/") + c.name, "");
        if (c.device) devices.push_back(c.name);
    }
    linux_host::RootFolder root(tree.root());
    std::optional<std::vector<linux_host::UsbDeviceEntry>> listed = linux_host::listUsbDevices(root);
    ASSERT_TRUE(listed);
    std::vector<std::string> names;
    for (const linux_host::UsbDeviceEntry &entry : *listed) names.push_back(entry.name);
    std::sort(names.begin(), names.end());
    std::sort(devices.begin(), devices.end());
    EXPECT_EQ(names, devices);
}

// Names long enough that their folder takes several reads to list whole.
TEST(UsbListing, AFolderOfThousandsIsListedWhole) {
    HostTree tree;
    const int count = 3000;
    std::vector<std::string> made;
    for (int i = 0; i < count; ++i) {
        made.push_back("interface-of-a-rather-long-name-" + std::to_string(i) + ":1.0");
        tree.file("sys/bus/usb/drivers/usbhid/" + made.back(), "");
    }
    tree.file("sys/bus/usb/drivers/usbhid/.hidden", "");
    linux_host::RootFolder root(tree.root());
    linux_host::FolderNames listing(root, "sys/bus/usb/drivers/usbhid");
    ASSERT_TRUE(listing.listed);
    std::vector<std::string> listed(listing.names.begin(), listing.names.end());
    std::sort(listed.begin(), listed.end());
    std::sort(made.begin(), made.end());
    EXPECT_EQ(listed, made);

    EXPECT_FALSE(linux_host::FolderNames(root, "sys/bus/usb/drivers/none").listed);
}

// The interfaces class drivers hold leave their devices out: all of them, or
// all but those held. A device without interfaces stays, to be read.
TEST(UsbListing, HeldInterfacesAndTheirDevicesAreLeftOut) {
    HostTree tree;
    const std::string devices = "sys/bus/usb/devices/";
    for (const char *name : {"usb1", "1-0:1.0", "1-1", "1-1:1.0", "1-2", "1-2:1.0", "1-2:1.1", "1-2:1.2", "1-3",
                             "1-4", "1-4:1.0", "1-10", "1-10:1.0"})
        tree.file(devices + name, "");
    for (const char *name : {"1-1:1.0", "1-2:1.1", "1-10:1.0", "bind", "new_id", "1-3x:1.0"})
        tree.file(std::string("sys/bus/usb/drivers/usbhid/") + name, "");
    linux_host::RootFolder root(tree.root());
    linux_host::DriverHolds held(root, {"usbhid", "uvcvideo"});
    EXPECT_TRUE(held.holds("1-2:1.1"));
    EXPECT_FALSE(held.holds("1-2:1.0"));
    EXPECT_TRUE(held.holdAnyOf("1-2"));
    EXPECT_FALSE(held.holdAnyOf("1-3"));

    std::optional<std::vector<linux_host::UsbDeviceEntry>> listed = linux_host::listUsbDevices(root, held);
    ASSERT_TRUE(listed);
    std::sort(listed->begin(), listed->end(),
              [](const auto &a, const auto &b) { return naturalLess(a.name, b.name); });
    ASSERT_EQ(listed->size(), 3u);
    EXPECT_EQ((*listed)[0].name, "1-2");
    EXPECT_EQ((*listed)[0].interfaces, (std::vector<std::string>{"1-2:1.0", "1-2:1.2"}));
    EXPECT_EQ((*listed)[1].name, "1-3");
    EXPECT_TRUE((*listed)[1].interfaces.empty());
    EXPECT_EQ((*listed)[2].name, "1-4");
    EXPECT_EQ((*listed)[2].interfaces, std::vector<std::string>{"1-4:1.0"});

    std::filesystem::remove_all(tree.root() + devices);
    EXPECT_FALSE(linux_host::listUsbDevices(root, held));
}

}  // namespace
