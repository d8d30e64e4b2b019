// SPDX-License-Identifier: MIT
#include "remedies.h"

#include "ascii.h"
#include "port_filter.h"
#include "utf8.h"

#include <algorithm>
#include <initializer_list>
#include <string_view>

namespace {

// A text of its parts: a chain of + would make code of its own for each.
std::string joined(std::initializer_list<std::string_view> parts) {
    size_t size = 0;
    for (std::string_view part : parts) size += part.size();
    std::string text;
    text.reserve(size);
    for (std::string_view part : parts) text += part;
    return text;
}

// Names from the system go into commands a person copies: the remedy stays
// one line, whatever a driver or interface is called.
std::string oneLine(const std::string &text) {
    std::string line = validUtf8(text);
    auto control = [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; };
    std::replace_if(line.begin(), line.end(), control, '?');
    return line;
}

std::string sysfsCommand(std::string_view value, std::string_view file) {
    return joined({"echo ", value, " | sudo tee ", file});
}

std::string driverFile(std::string_view driver, std::string_view file) {
    return joined({"/sys/bus/usb/drivers/", driver, "/", file});
}

// A chip of a maker whose driver knows other ids: the kernel's new_id gives
// it these, until the next boot; a udev rule gives them at each plugging.
std::string newIdRemedy(const MissingDevice &device) {
    const std::string module = device.driver.value_or("");
    const std::string vendor = fourHexDigits(device.vendorId.value_or(0));
    const std::string product = fourHexDigits(device.productId.value_or(0));
    const std::string ids = joined({vendor, " ", product});
    const std::string newId = joined({"/sys/bus/usb-serial/drivers/", *device.newIdDriver, "/new_id"});
    return joined({"no driver knows its ids, but ", module, " may serve it: sudo modprobe ", module, " && ",
                   sysfsCommand(ids, newId),
                   "; to make that last, a line in /etc/udev/rules.d/99-serial-new-id.rules: "
                   "ACTION==\"add\", SUBSYSTEM==\"usb\", ATTR{idVendor}==\"",
                   vendor, "\", ATTR{idProduct}==\"", product, "\", RUN+=\"/bin/sh -c '/sbin/modprobe ", module,
                   " && echo ", ids, " > ", newId, "'\""});
}

// Who holds the node a program claims an interface through, as far as known.
std::string claimedRemedy(const MissingDevice &device) {
    if (device.heldByBrltty)
        return "brltty took it for a braille display: remove brltty (sudo apt remove brltty) or mask its "
               "udev rules (sudo systemctl mask brltty-udev.service), then replug it";
    if (!device.usbNode) return "a program holds it through /dev/bus/usb: close it, then replug it";
    const std::string &node = *device.usbNode;
    if (!device.holders.empty())
        return joined({"close ", device.holders.front().command, " (pid ", std::to_string(device.holders.front().pid),
                       "), which holds it through ", node, ", then replug it"});
    return joined({"a program holds it through ", node, " (sudo fuser -v ", node, " tells which): close it, then replug it"});
}

std::string linuxRemedy(const MissingDevice &device) {
    const std::string place = joined({"/sys/bus/usb/devices/", device.location.value_or("")});
    const std::string driver = device.driver.value_or("");
    const std::string interface = device.interfaceName.value_or("");
    switch (device.reason) {
    case MissingReason::NotAuthorized: return joined({"authorize it: ", sysfsCommand("1", place + "/authorized")});
    case MissingReason::NotConfigured:
        return joined({"it has no configuration, as for lack of bus power: plug it into a powered hub or port, or set "
                       "one: ",
                       sysfsCommand("1", place + "/bConfigurationValue")});
    case MissingReason::Claimed: return claimedRemedy(device);
    case MissingReason::OtherDriver:
        if (device.driverMakesPorts)
            return joined({driver, " took it but made no port: replug it, and see `sudo dmesg` for why"});
        if (!device.expectedDriver)
            return joined({"unbind it from ", driver, ": ", sysfsCommand(interface, driverFile(driver, "unbind"))});
        return joined({"unbind it from ", driver, ": ", sysfsCommand(interface, driverFile(driver, "unbind")),
                       ", then bind it to ", *device.expectedDriver, ": ",
                       sysfsCommand(interface, driverFile(*device.expectedDriver, "bind"))});
    case MissingReason::NotBound:
        if (!device.interfaceName) return joined({driver, " is loaded but did not take it: replug it"});
        return joined({driver, " is loaded but did not take it: replug it, or bind it: ",
                       sysfsCommand(interface, driverFile(driver, "bind"))});
    case MissingReason::ModuleNotLoaded: return joined({"load its driver: sudo modprobe ", driver});
    case MissingReason::NoDriver:
        if (device.newIdDriver) return newIdRemedy(device);
        if (!device.driver) return "this kernel has no driver for it";
        return joined({"this kernel has no driver for it: use a kernel whose ", driver, " knows it"});
    default: {
        if (!device.indexProblem) return std::string();  // nothing known to act on
        const std::string_view named = device.driver ? std::string_view(driver) : "a driver";
        const std::string_view module = device.driver ? std::string_view(driver) : "<driver>";
        return joined({"this kernel's module index (", *device.indexProblem, ") does not tell whether it has ", named,
                       ": try sudo modprobe ", module});
    }
    }
}

// Each names the driver its chip needs.
std::string windowsRemedy(const MissingDevice &device) {
    const std::string expected = device.expectedDriver.value_or("");
    switch (device.reason) {
    case MissingReason::NoDriver:
        if (expected == "usbser")
            return "Windows has no driver for it: Windows 10 and later bind their own (usbser); on older Windows "
                   "install the maker's .inf for usbser.sys";
        return joined({"Windows has no driver for it: install the vendor's driver (", expected, ")"});
    case MissingReason::Disabled: return "enable it in Device Manager";
    case MissingReason::FailedStart:
        return "its driver did not start (code 10): replug it, or update its driver in Device Manager";
    case MissingReason::Problem:
        return joined({"Device Manager shows problem code ", std::to_string(device.problemCode.value_or(0)),
                       " for it: see the device's status there"});
    case MissingReason::OtherDriver:
        if (device.driver && equalsIgnoringAsciiCase(*device.driver, "FTDIBUS"))
            return "FTDI's driver made no COM port for it: tick \"Load VCP\" in its Advanced properties in Device "
                   "Manager, then replug it";
        return joined({device.driver ? std::string_view(*device.driver) : "its driver",
                       " made no COM port for it: install the vendor's driver (", expected, ") in Device Manager"});
    default: return "Windows does not tell why it has no COM port: see the device in Device Manager";
    }
}

}  // namespace

std::string missingDeviceRemedy(const MissingDevice &device) {
    return oneLine(device.system == DeviceSystem::Windows ? windowsRemedy(device) : linuxRemedy(device));
}

// The property ModemManager honours from version 1.12, set by a rule that
// matches the USB device's ids.
std::string modemManagerRemedy(const ComIdentity *identity) {
    const std::string rule =
        identity && isUsbIdentity(*identity)
            ? joined({"the udev rule ATTRS{idVendor}==\"", fourHexDigits(identity->nVendorId), "\", ATTRS{idProduct}==\"",
                      fourHexDigits(identity->nProductId), "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\""})
            : "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it";
    return joined({"ModemManager probes each new port for a while after it appears: wait for it to let go, or have it "
                   "leave this device alone with ",
                   rule,
                   " in a file of /etc/udev/rules.d (ModemManager 1.12 and later; then sudo udevadm control "
                   "--reload-rules, and replug it), or stop it (sudo systemctl stop ModemManager)"});
}

std::string reservedNumberRemedy(const ReservedNumber &number) {
    if (number.state == ReservedState::Absent)
        return joined({"to free ", number.port,
                       ", uninstall this device in Device Manager (View, Show hidden devices) as an administrator"});
    return joined({"nothing holds ", number.port,
                   ": to free it, give it to a port in that port's Port Settings, Advanced, or clear its bit in ComDB "
                   "(HKLM\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter) as an administrator"});
}
