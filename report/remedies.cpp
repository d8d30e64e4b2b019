// SPDX-License-Identifier: MIT
#include "remedies.h"

#include "ascii.h"
#include "port_filter.h"
#include "utf8.h"

#include <algorithm>

namespace {

// Names from the system go into commands a person copies: the remedy stays
// one line, whatever a driver or interface is called.
std::string oneLine(const std::string &text) {
    std::string line = validUtf8(text);
    auto control = [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; };
    std::replace_if(line.begin(), line.end(), control, '?');
    return line;
}

std::string sysfsCommand(const std::string &value, const std::string &file) {
    return "echo " + value + " | sudo tee " + file;
}

std::string driverFile(const std::string &driver, const char *file) {
    return "/sys/bus/usb/drivers/" + driver + "/" + file;
}

// A chip of a maker whose driver knows other ids: the kernel's new_id gives
// it these, until the next boot; a udev rule gives them at each plugging.
std::string newIdRemedy(const MissingDevice &device) {
    const std::string module = device.driver.value_or("");
    const std::string vendor = fourHexDigits(device.vendorId.value_or(0));
    const std::string product = fourHexDigits(device.productId.value_or(0));
    const std::string ids = vendor + " " + product;
    const std::string newId = "/sys/bus/usb-serial/drivers/" + *device.newIdDriver + "/new_id";
    return "no driver knows its ids, but " + module + " may serve it: sudo modprobe " + module + " && " +
           sysfsCommand(ids, newId) +
           "; to make that last, a line in /etc/udev/rules.d/99-serial-new-id.rules: "
           "ACTION==\"add\", SUBSYSTEM==\"usb\", ATTR{idVendor}==\"" + vendor + "\", ATTR{idProduct}==\"" +
           product + "\", RUN+=\"/bin/sh -c '/sbin/modprobe " + module + " && echo " + ids + " > " + newId + "'\"";
}

// Who holds the node a program claims an interface through, as far as known.
std::string claimedRemedy(const MissingDevice &device) {
    if (device.heldByBrltty)
        return "brltty took it for a braille display: remove brltty (sudo apt remove brltty) or mask its "
               "udev rules (sudo systemctl mask brltty-udev.service), then replug it";
    if (!device.usbNode) return "a program holds it through /dev/bus/usb: close it, then replug it";
    const std::string &node = *device.usbNode;
    if (!device.holders.empty())
        return "close " + device.holders.front().command + " (pid " + std::to_string(device.holders.front().pid) +
               "), which holds it through " + node + ", then replug it";
    return "a program holds it through " + node + " (sudo fuser -v " + node + " tells which): close it, then replug it";
}

std::string linuxRemedy(const MissingDevice &device) {
    const std::string place = "/sys/bus/usb/devices/" + device.location.value_or("");
    const std::string driver = device.driver.value_or("");
    const std::string interface = device.interfaceName.value_or("");
    switch (device.reason) {
    case MissingReason::NotAuthorized: return "authorize it: " + sysfsCommand("1", place + "/authorized");
    case MissingReason::NotConfigured:
        return "it has no configuration, as for lack of bus power: plug it into a powered hub or port, or set one: " +
               sysfsCommand("1", place + "/bConfigurationValue");
    case MissingReason::Claimed: return claimedRemedy(device);
    case MissingReason::OtherDriver:
        if (device.driverMakesPorts) return driver + " took it but made no port: replug it, and see `sudo dmesg` for why";
        return "unbind it from " + driver + ": " + sysfsCommand(interface, driverFile(driver, "unbind")) +
               (device.expectedDriver ? ", then bind it to " + *device.expectedDriver + ": " +
                                            sysfsCommand(interface, driverFile(*device.expectedDriver, "bind"))
                                      : std::string());
    case MissingReason::NotBound:
        return driver + " is loaded but did not take it: replug it" +
               (device.interfaceName ? ", or bind it: " + sysfsCommand(interface, driverFile(driver, "bind"))
                                     : std::string());
    case MissingReason::ModuleNotLoaded: return "load its driver: sudo modprobe " + driver;
    case MissingReason::NoDriver:
        if (device.newIdDriver) return newIdRemedy(device);
        return "this kernel has no driver for it" +
               (device.driver ? ": use a kernel whose " + driver + " knows it" : std::string());
    default:
        if (!device.indexProblem) return std::string();  // nothing known to act on
        return "this kernel's module index (" + *device.indexProblem + ") does not tell whether it has " + (device.driver ? driver : std::string("a driver")) +
               ": try sudo modprobe " + (device.driver ? driver : std::string("<driver>"));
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
        return "Windows has no driver for it: install the vendor's driver (" + expected + ")";
    case MissingReason::Disabled: return "enable it in Device Manager";
    case MissingReason::FailedStart:
        return "its driver did not start (code 10): replug it, or update its driver in Device Manager";
    case MissingReason::Problem:
        return "Device Manager shows problem code " + std::to_string(device.problemCode.value_or(0)) +
               " for it: see the device's status there";
    case MissingReason::OtherDriver:
        if (device.driver && equalsIgnoringAsciiCase(*device.driver, "FTDIBUS"))
            return "FTDI's driver made no COM port for it: tick \"Load VCP\" in its Advanced properties in Device "
                   "Manager, then replug it";
        return device.driver.value_or("its driver") + " made no COM port for it: install the vendor's driver (" +
               expected + ") in Device Manager";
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
    std::string rule = "a udev rule that sets ENV{ID_MM_DEVICE_IGNORE}=\"1\" for it";
    if (identity && isUsbIdentity(*identity))
        rule = "the udev rule ATTRS{idVendor}==\"" + fourHexDigits(identity->nVendorId) + "\", ATTRS{idProduct}==\"" +
               fourHexDigits(identity->nProductId) + "\", ENV{ID_MM_DEVICE_IGNORE}=\"1\"";
    return "ModemManager probes each new port for a while after it appears: wait for it to let go, or have it leave "
           "this device alone with " + rule +
           " in a file of /etc/udev/rules.d (ModemManager 1.12 and later; then sudo udevadm control --reload-rules, "
           "and replug it), or stop it (sudo systemctl stop ModemManager)";
}

std::string reservedNumberRemedy(const ReservedNumber &number) {
    if (number.state == ReservedState::Absent)
        return "to free " + number.port +
               ", uninstall this device in Device Manager (View, Show hidden devices) as an administrator";
    return "nothing holds " + number.port + ": to free it, give it to a port in that port's Port Settings, Advanced, "
           "or clear its bit in ComDB (HKLM\\SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter) as an "
           "administrator";
}
