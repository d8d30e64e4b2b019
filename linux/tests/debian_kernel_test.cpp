// SPDX-License-Identifier: MIT
// The search against a real kernel's own module index, which nobody on the
// project wrote: Debian's 6.1 kernel package, unpacked and indexed by
// debian_kernel_index.sh (ctest runs it first) into the folder that
// VESTREL_DEBIAN_KERNEL names. The tree of devices is made in that folder,
// beside the package's lib/modules.
#include "SerialChips.h"
#include "remedies.h"
#include "host_tree.h"
#include "missing_devices.h"
#include "module_index.h"

#include <gtest/gtest.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

namespace {

const std::string bus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

// The unpacked package and its one release, told by its lib/modules.
struct DebianKernel {
    std::string root, release;
};

std::optional<DebianKernel> debianKernel() {
    const char *folder = std::getenv("VESTREL_DEBIAN_KERNEL");
    if (!folder) return std::nullopt;
    DebianKernel kernel{std::filesystem::canonical(folder).string(), {}};
    for (const auto &entry : std::filesystem::directory_iterator(kernel.root + "/lib/modules"))
        kernel.release = entry.path().filename().string();
    return kernel;
}

class DebianKernelIndex : public ::testing::Test {
protected:
    void SetUp() override {
        kernel = debianKernel();
        if (!kernel) GTEST_SKIP() << "VESTREL_DEBIAN_KERNEL names no unpacked kernel package";
        tree.emplace(kernel->root);
        tree->file("proc/sys/kernel/osrelease", kernel->release + "\n");
    }

    std::string modalias(const SerialChip &chip, const char *interfaceClasses) const {
        char text[96];
        std::snprintf(text, sizeof text, "usb:v%04Xp%04Xd0100dc00dsc00dp00%sin00", chip.vendorId, chip.productId,
                      interfaceClasses);
        return text;
    }

    std::optional<DebianKernel> kernel;
    std::optional<HostTree> tree;
};

// Each row names the driver the kernel gives the chip: the one its
// vendor-specific interface matches, else, for a chip that is a CDC-ACM
// device, the one its ACM interface matches.
TEST_F(DebianKernelIndex, GivesEachChipOfTheTableItsDriver) {
    linux_host::RootFolder root(tree->root());
    linux_host::ModuleIndex index(root);
    ASSERT_TRUE(index.present()) << index.problem();
    for (size_t i = 0; i < SerialChipCount; ++i) {
        const SerialChip &chip = SerialChips[i];
        SCOPED_TRACE(modalias(chip, ""));
        std::optional<std::string> module = index.lookUp(modalias(chip, "icFFisc00ip00")).serialModule;
        if (!module) module = index.lookUp(modalias(chip, "ic02isc02ip01")).serialModule;
        EXPECT_EQ(module, chip.linuxDriver);
        EXPECT_TRUE(index.makesTtys(chip.linuxDriver));
    }
    EXPECT_FALSE(index.makesTtys("usbhid"));
    EXPECT_FALSE(index.makesTtys("usbnet"));
    EXPECT_TRUE(index.makesTtys("hso"));  // drivers/net/usb, ttyHS
    EXPECT_EQ(index.failure(), std::nullopt);
}

TEST_F(DebianKernelIndex, FindsTheDriversOfACh343AndACh340) {
    const std::string ch343 = bus + "/1-2", ch340 = bus + "/1-3", phone = bus + "/1-4";
    tree->usbDevice(ch343, "1a86", "55d3", "02");
    tree->usbInterface(ch343, 0, "02", "02", "01");
    tree->usbInterface(ch343, 1, "0a", "00", "00");
    tree->usbDevice(ch340, "1a86", "7523", "ff");
    tree->usbInterface(ch340, 0, "ff", "01", "02");
    // udev's recorded phone: a port on its first ACM interface, none on its
    // second, of protocol ff, which no driver took.
    tree->usbDevice(phone, "22b8", "2d91", "00");
    const std::string acm = tree->usbInterface(phone, 0, "02", "02", "01", "cdc_acm");
    tree->usbInterface(phone, 1, "0a", "00", "00", "cdc_acm");
    tree->tty(acm + "/tty/ttyACM0", acm);
    tree->usbInterface(phone, 2, "02", "02", "ff");
    tree->file("proc/modules", "cdc_acm 45056 1 - Live 0x0000000000000000\n");

    linux_host::RootFolder root(tree->root());
    MissingSearch search = linux_host::findMissingDevices(root);
    ASSERT_EQ(search.failure, std::nullopt);
    ASSERT_EQ(search.devices.size(), 3u);
    const struct {
        const char *location;
        MissingReason reason;
        const char *driver;
        const char *remedySays;
    } expected[] = {{"1-2", MissingReason::NotBound, "cdc_acm", "cdc_acm is loaded but did not take it"},
                    {"1-3", MissingReason::ModuleNotLoaded, "ch341", "sudo modprobe ch341"},
                    {"1-4:1.2", MissingReason::NotBound, "cdc_acm", "echo 1-4:1.2 | sudo tee"}};
    for (size_t i = 0; i < std::size(expected); ++i) {
        const MissingDevice &device = search.devices[i];
        SCOPED_TRACE(expected[i].location);
        EXPECT_EQ(device.location, expected[i].location);
        EXPECT_EQ(missingReasonName(device.reason), std::string(missingReasonName(expected[i].reason)));
        EXPECT_EQ(device.driver, expected[i].driver);
        EXPECT_NE(missingDeviceRemedy(device).find(expected[i].remedySays), std::string::npos) << missingDeviceRemedy(device);
    }
}

// A chip maker's device of an id no driver knows: the driver named for
// new_id is a usb-serial one of this kernel, under the name its file
// registers on the usb-serial bus.
TEST_F(DebianKernelIndex, NamesEachChipMakersDriverForNewIds) {
    std::vector<int32_t> vendors;
    for (size_t i = 0; i < SerialChipCount; ++i)
        if (std::find(vendors.begin(), vendors.end(), SerialChips[i].vendorId) == vendors.end())
            vendors.push_back(SerialChips[i].vendorId);
    int port = 1;
    for (int32_t vendor : vendors) {
        char id[8];
        std::snprintf(id, sizeof id, "%04x", vendor);
        const std::string device = bus + "/1-" + std::to_string(port++);
        tree->usbDevice(device, id, "fff0");
        tree->usbInterface(device, 0, "ff", "00", "00");
    }
    linux_host::RootFolder root(tree->root());
    MissingSearch search = linux_host::findMissingDevices(root);
    ASSERT_EQ(search.failure, std::nullopt);
    ASSERT_EQ(search.devices.size(), vendors.size());
    linux_host::ModuleIndex index(root);
    for (const MissingDevice &device : search.devices) {
        SCOPED_TRACE(missingDeviceRemedy(device));
        EXPECT_EQ(device.reason, MissingReason::NoDriver);
        ASSERT_TRUE(device.driver);
        EXPECT_TRUE(index.makesTtys(*device.driver));
        const std::string prefix = "/sys/bus/usb-serial/drivers/";
        const size_t at = missingDeviceRemedy(device).find(prefix);
        ASSERT_NE(at, std::string::npos);
        const std::string name = missingDeviceRemedy(device).substr(at + prefix.size(), missingDeviceRemedy(device).find('/', at + prefix.size()) -
                                                                              at - prefix.size());
        std::ifstream file(kernel->root + "/lib/modules/" + kernel->release + "/kernel/drivers/usb/serial/" +
                               *device.driver + ".ko",
                           std::ios::binary);
        const std::string bytes((std::istreambuf_iterator<char>(file)), std::istreambuf_iterator<char>());
        EXPECT_NE(bytes.find(std::string(name) + '\0'), std::string::npos) << name << " in " << *device.driver;
    }
}

}  // namespace
