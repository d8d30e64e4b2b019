// SPDX-License-Identifier: MIT
// Each remedy from its reason and the facts a search handed over, word for
// word: a person copies these commands.
#include "remedies.h"

#include <gtest/gtest.h>

#include <functional>
#include <string>
#include <vector>

namespace {

// Checks the advice given for a device without a port, for a port held by ModemManager and for a
// reserved COM number. In the two tables a case's facts are laid over the base device from
// deviceOf, and missingDeviceRemedy turns the result into one line. The device's system picks the
// wording: the Linux test leaves it as constructed, the Windows test sets it. The last two tests
// call modemManagerRemedy and reservedNumberRemedy, which take an identity and a reserved number
// instead of a device.
struct RemedyCase {
    const char *name;
    // Sets the reason and whatever else the case knows; a fact left unset is part of the case, as
    // the advice has to do without it.
    std::function<void(MissingDevice &)> facts;
    std::string remedy;
};

// Lays the case's facts over a device whose location and ids turn up in the commands: 1-1.2 in the
// sysfs paths, the ids in the new_id line. The facts run last, so a case may overwrite the base.
MissingDevice deviceOf(const RemedyCase &c) {
    MissingDevice device;
    device.location = "1-1.2";
    // The leading zero matters: the commands must give four hex digits without 0x, here 0403 and
    // abcd.
    device.vendorId = 0x0403;
    device.productId = 0xabcd;
    c.facts(device);
    return device;
}

const std::string brltty = "brltty took it for a braille display: remove brltty (sudo apt remove brltty) or mask "
                           "its udev rules (sudo systemctl mask brltty-udev.service), then replug it";

TEST(Remedies, EachLinuxReasonGivesItsCommands) {
    using R = MissingReason;
    const std::vector<RemedyCase> cases = {
        {"not authorized", [](MissingDevice &d) { d.reason = R::NotAuthorized; },
         "authorize it: echo 1 | sudo tee /sys/bus/usb/devices/1-1.2/authorized"},
        {"not configured", [](MissingDevice &d) { d.reason = R::NotConfigured; },
         "it has no configuration, as for lack of bus power: plug it into a powered hub or port, or set one: "
         "echo 1 | sudo tee /sys/bus/usb/devices/1-1.2/bConfigurationValue"},
        {"claimed by brltty, whoever else holds it",
         [](MissingDevice &d) {
             d.reason = R::Claimed;
             d.usbNode = "/dev/bus/usb/001/005";
             d.holders = {{4711, "bash"}};
             // The flag wins over the list of holders: bash is not mentioned, and the advice is
             // brltty's.
             d.heldByBrltty = true;
         },
         brltty},
        {"claimed by a program",
         [](MissingDevice &d) {
             d.reason = R::Claimed;
             d.usbNode = "/dev/bus/usb/001/005";
             // With several holders the advice names the first, minicom, and leaves out cat.
             d.holders = {{4711, "minicom"}, {4712, "cat"}};
         },
         "close minicom (pid 4711), which holds it through /dev/bus/usb/001/005, then replug it"},
        {"claimed, its holder not seen",
         [](MissingDevice &d) {
             d.reason = R::Claimed;
             // No holder is listed, so the line offers the fuser command on this node to find it.
             // The next case lacks the node too, and falls back to /dev/bus/usb without a command.
             d.usbNode = "/dev/bus/usb/001/005";
         },
         "a program holds it through /dev/bus/usb/001/005 (sudo fuser -v /dev/bus/usb/001/005 tells which): close "
         "it, then replug it"},
        {"claimed, its node not known", [](MissingDevice &d) { d.reason = R::Claimed; },
         "a program holds it through /dev/bus/usb: close it, then replug it"},
        {"another driver that makes ports",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             d.driver = "cdc_acm";
             d.interfaceName = "1-1.2:1.0";
             // Turns the advice from unbinding to replugging: the driver is the right kind, so the
             // kernel log is the place to look. The interface name is known here but not used.
             d.driverMakesPorts = true;
         },
         "cdc_acm took it but made no port: replug it, and see `sudo dmesg` for why"},
        {"another driver, the expected one known",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             d.driver = "usbhid";
             // A known expected driver adds the second command, the bind; the next case has none
             // and ends after the unbind.
             d.expectedDriver = "cp210x";
             // Linux binds drivers to interfaces, not to whole devices, so this name and not the
             // location 1-1.2 is written to unbind and bind. The part after the colon is
             // configuration 1, interface 1.
             d.interfaceName = "1-1.2:1.1";
         },
         "unbind it from usbhid: echo 1-1.2:1.1 | sudo tee /sys/bus/usb/drivers/usbhid/unbind, then bind it to "
         "cp210x: echo 1-1.2:1.1 | sudo tee /sys/bus/usb/drivers/cp210x/bind"},
        {"another driver, none expected",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             d.driver = "usbhid";
             d.interfaceName = "1-1.2:1.0";
         },
         "unbind it from usbhid: echo 1-1.2:1.0 | sudo tee /sys/bus/usb/drivers/usbhid/unbind"},
        {"a driver's name that would break the line",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             // The newline and the escape byte each become a question mark, and 0xff, which is not
             // UTF-8, becomes U+FFFD. The name appears twice, in the words and in the path, and
             // both must be cleaned for the command to stay on one line.
             d.driver = "bad\ndriver\x1b[2J\xff";
             d.interfaceName = "1-1.2:1.0";
         },
         "unbind it from bad?driver?[2J\xEF\xBF\xBD: echo 1-1.2:1.0 | sudo tee "
         "/sys/bus/usb/drivers/bad?driver?[2J\xEF\xBF\xBD/unbind"},
        {"loaded, not bound, its interface known",
         [](MissingDevice &d) {
             d.reason = R::NotBound;
             d.driver = "cp210x";
             // The bind command needs this name; without it, in the next case, only replugging is
             // advised.
             d.interfaceName = "1-1.2:1.0";
         },
         "cp210x is loaded but did not take it: replug it, or bind it: echo 1-1.2:1.0 | sudo tee "
         "/sys/bus/usb/drivers/cp210x/bind"},
        {"loaded, not bound",
         [](MissingDevice &d) {
             d.reason = R::NotBound;
             d.driver = "cp210x";
         },
         "cp210x is loaded but did not take it: replug it"},
        {"a module not loaded",
         [](MissingDevice &d) {
             d.reason = R::ModuleNotLoaded;
             d.driver = "ch341";
         },
         "load its driver: sudo modprobe ch341"},
        {"no driver in this kernel, the one expected known",
         [](MissingDevice &d) {
             d.reason = R::NoDriver;
             // For NoDriver this is the driver that would know the device, not one that is
             // present, so the line asks for another kernel and gives no modprobe.
             d.driver = "ftdi_sio";
         },
         "this kernel has no driver for it: use a kernel whose ftdi_sio knows it"},
        {"no driver in this kernel", [](MissingDevice &d) { d.reason = R::NoDriver; },
         "this kernel has no driver for it"},
        {"a maker's driver that new_id can give its ids",
         [](MissingDevice &d) {
             d.reason = R::NoDriver;
             d.driver = "ch341";
             // The module and its directory under usb-serial differ in name: modprobe takes ch341,
             // the path takes ch341-uart. The module has to be loaded first, since new_id exists
             // only once the driver is registered; hence the && in both commands.
             d.newIdDriver = "ch341-uart";
         },
         "no driver knows its ids, but ch341 may serve it: sudo modprobe ch341 && echo 0403 abcd | sudo tee "
         "/sys/bus/usb-serial/drivers/ch341-uart/new_id; to make that last, a line in "
         "/etc/udev/rules.d/99-serial-new-id.rules: ACTION==\"add\", SUBSYSTEM==\"usb\", ATTR{idVendor}==\"0403\", "
         "ATTR{idProduct}==\"abcd\", RUN+=\"/bin/sh -c '/sbin/modprobe ch341 && echo 0403 abcd > "
         "/sys/bus/usb-serial/drivers/ch341-uart/new_id'\""},
        {"no module index, the driver known",
         [](MissingDevice &d) {
             d.reason = R::Unknown;
             d.driver = "ch341";
             // Without a readable index nobody can say whether the module exists, so the reason
             // stays Unknown, the problem is quoted in brackets and modprobe is offered as a try.
             d.indexProblem = "lib/modules/6.1.0-28-amd64: No such file or directory";
         },
         "this kernel's module index (lib/modules/6.1.0-28-amd64: No such file or directory) does not tell whether it "
         "has ch341: try sudo modprobe ch341"},
        {"no module index, no driver known",
         [](MissingDevice &d) {
             d.reason = R::Unknown;
             // With no driver known either, the command keeps a <driver> placeholder for the
             // reader to fill in.
             d.indexProblem = "no release";
         },
         "this kernel's module index (no release) does not tell whether it has a driver: try sudo modprobe <driver>"},
        {"nothing known to act on", [](MissingDevice &d) { d.reason = R::Unknown; }, ""},
    };
    // The last case has an Unknown reason and no further fact, and its remedy is the empty string.
    for (const RemedyCase &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(missingDeviceRemedy(deviceOf(c)), c.remedy);
    }
}

TEST(Remedies, EachWindowsReasonPointsToDeviceManagerOrADriver) {
    using R = MissingReason;
    const std::vector<RemedyCase> cases = {
        {"no driver, Windows' own",
         [](MissingDevice &d) {
             d.reason = R::NoDriver;
             // This name stands for the driver Windows brings along, so the text speaks of Windows
             // versions and usbser.sys. Another expected name, as in the next case, is taken for a
             // vendor's driver to install.
             d.expectedDriver = "usbser";
         },
         "Windows has no driver for it: Windows 10 and later bind their own (usbser); on older Windows install the "
         "maker's .inf for usbser.sys"},
        {"no driver, the vendor's",
         [](MissingDevice &d) {
             d.reason = R::NoDriver;
             d.expectedDriver = "FTDI VCP";
         },
         "Windows has no driver for it: install the vendor's driver (FTDI VCP)"},
        {"disabled", [](MissingDevice &d) { d.reason = R::Disabled; }, "enable it in Device Manager"},
        {"failed to start", [](MissingDevice &d) { d.reason = R::FailedStart; },
         "its driver did not start (code 10): replug it, or update its driver in Device Manager"},
        {"another problem",
         [](MissingDevice &d) {
             d.reason = R::Problem;
             // Problem prints the number the device carries, while the FailedStart case above sets
             // none and its text still says code 10.
             d.problemCode = 43;
         },
         "Device Manager shows problem code 43 for it: see the device's status there"},
        {"FTDI's bus driver without its COM port, in any case",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             // FTDI's bus driver gets advice of its own, ahead of the general text for another
             // driver: the vendor's driver is there already, and only its COM port is switched
             // off.
             d.driver = "ftdibus";
             d.expectedDriver = "FTDI VCP";
         },
         "FTDI's driver made no COM port for it: tick \"Load VCP\" in its Advanced properties in Device Manager, "
         "then replug it"},
        {"another driver",
         [](MissingDevice &d) {
             d.reason = R::OtherDriver;
             d.driver = "WinUSB";
             d.expectedDriver = "CH341SER";
         },
         "WinUSB made no COM port for it: install the vendor's driver (CH341SER) in Device Manager"},
        {"another driver, not named",
         [](MissingDevice &d) {
             // No driver is named, so the sentence begins with \"its driver\" where the case above
             // has WinUSB.
             d.reason = R::OtherDriver;
             d.expectedDriver = "CH341SER";
         },
         "its driver made no COM port for it: install the vendor's driver (CH341SER) in Device Manager"},
        {"no reason told", [](MissingDevice &d) { d.reason = R::Unknown; },
         "Windows does not tell why it has no COM port: see the device in Device Manager"},
    };
    for (const RemedyCase &c : cases) {
        SCOPED_TRACE(c.name);
        MissingDevice device = deviceOf(c);
        // Has to be set before the remedy is asked for: the same NoDriver reason speaks of this
        // kernel on Linux and of Windows here.
        device.system = DeviceSystem::Windows;
        EXPECT_EQ(missingDeviceRemedy(device), c.remedy);
    }
}

TEST(Remedies, ModemManagerIsToldTheDevicesIdsWhereTheyAreKnown) {
    ComIdentity usb{};
    usb.nVendorId = 0x1a86;
    usb.nProductId = 0x7523;
    const std::string leave = "ModemManager probes each new port for a while after it appears: wait for it to let "
                              "go, or have it leave this device alone with ";
    const std::string rest = " in a file of /etc/udev/rules.d (ModemManager 1.12 and later; then sudo udevadm "
                             "control --reload-rules, and replug it), or stop it (sudo systemctl stop ModemManager)";
    // Known ids go into the rule as four lower-case hex digits, so it matches this kind of device
    // and no other ids.
    EXPECT_EQ(modemManagerRemedy(&usb), leave +
                                            "the udev rule ATTRS{idVendor}==\"1a86\", ATTRS{idProduct}==\"7523\", "
                                            "ENV{ID_MM_DEVICE_IGNORE}=\"1\"" +
                                            rest);
    const std::string anyRule = leave + "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it" + rest;
    // A null identity is allowed and gives the general wording, without ids.
    EXPECT_EQ(modemManagerRemedy(nullptr), anyRule);
    ComIdentity unknown{};
    // -1 marks an unknown id. It is set by hand because value initialisation leaves 0, which is
    // not the same.
    unknown.nVendorId = -1;
    unknown.nProductId = -1;
    EXPECT_EQ(modemManagerRemedy(&unknown), anyRule);
}

TEST(Remedies, AReservedNumberIsFreedByItsDeviceOrInComDb) {
    // Absent means a device still owns the number, so the way to free it is to uninstall that
    // device. The name is known here but does not appear in the line.
    ReservedNumber absent{.port = "COM7", .state = ReservedState::Absent, .name = "USB Serial", .hwid = std::nullopt};
    EXPECT_EQ(reservedNumberRemedy(absent),
              "to free COM7, uninstall this device in Device Manager (View, Show hidden devices) as an administrator");
    // Stale has no device behind it, so there is nothing to uninstall, and the line turns to the
    // port settings or the bit in ComDB.
    ReservedNumber stale{.port = "COM9", .state = ReservedState::Stale, .name = std::nullopt, .hwid = std::nullopt};
    EXPECT_EQ(reservedNumberRemedy(stale),
              "nothing holds COM9: to free it, give it to a port in that port's Port Settings, Advanced, or clear its "
              "bit in ComDB (HKLM\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter) as an administrator");
}

}  // namespace
