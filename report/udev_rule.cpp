// SPDX-License-Identifier: MIT
#include "udev_rule.h"

#include "ascii.h"
#include "port_filter.h"
#include "port_report.h"
#include "record_text.h"

#include <cstring>

namespace {

bool isAsciiLetter(char c) { return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z'); }
bool isAsciiDigit(char c) { return c >= '0' && c <= '9'; }

// ttyUSB0, ttyACM3, ttyS0, ttyAMA0, ttymxc1, tty1: "tty", letters, a number;
// and the RFCOMM layer's rfcomm0. A link of such a name would stand where the
// kernel puts, or will put, a node of its own.
bool isKernelPortName(std::string_view name) {
    for (std::string_view prefix : {"tty", "rfcomm"}) {
        if (!name.starts_with(prefix)) continue;
        std::string_view rest = name.substr(prefix.size());
        if (prefix == "tty")
            while (!rest.empty() && isAsciiLetter(rest.front())) rest.remove_prefix(1);
        if (isDecimalNumber(rest)) return true;
    }
    return false;
}

// A character of a match value that udev takes as itself: printable ASCII
// but the string's own quote, the backslash that some udev versions read as
// an escape, the glob characters and '|' (which separates alternatives), and
// '$' and '%', which start substitutions. No space, whose trailing runs udev
// trims from attribute values.
bool isPlainRuleCharacter(char c) {
    return c > ' ' && c < 0x7F && !std::strchr("\"\\*?[]|$%", c);
}

bool isPlainRuleText(std::string_view text) {
    if (text.empty()) return false;
    for (char c : text)
        if (!isPlainRuleCharacter(c)) return false;
    return true;
}

// The USB device's name of an interface's location, "1-1.2" of "1-1.2:1.0";
// empty unless it is the kernel's form: a bus number, '-', and port numbers
// joined by '.'.
std::string_view usbDeviceName(std::string_view location) {
    std::string_view device = location.substr(0, location.find(':'));
    const size_t dash = device.find('-');
    if (dash == std::string_view::npos || !isDecimalNumber(device.substr(0, dash))) return {};
    for (std::string_view ports = device.substr(dash + 1);;) {
        const size_t dot = ports.find('.');
        if (!isDecimalNumber(ports.substr(0, dot))) return {};
        if (dot == std::string_view::npos) break;
        ports.remove_prefix(dot + 1);
    }
    return device;
}

std::string portName(const ComInfo &record) { return displayText(recordField(record.szPortName)); }

// Two hex digits, as sysfs writes bInterfaceNumber and 60-serial.rules takes it.
std::string interfaceNumberText(int32_t number) { return fourHexDigits(number).substr(2); }

UdevRule refused(std::string line) { return UdevRule{{}, std::move(line), false}; }

}  // namespace

std::optional<std::string> udevLinkNameProblem(std::string_view name) {
    if (name.empty()) return "give the name of a link in /dev, such as arduino";
    if (name.find('/') != std::string_view::npos) return "a name in /dev holds no '/'";
    for (char c : name)
        if (!isAsciiLetter(c) && !isAsciiDigit(c) && !std::strchr("._+-", c))
            return "a name holds only letters, digits, '.', '_', '+' and '-'";
    if (name.front() == '.') return "a name that starts with '.' is hidden";
    if (isKernelPortName(name)) return "the kernel names its ports so: choose a name of your own, such as arduino";
    if (name.size() > 200) return "the name is longer than 200 characters";
    return std::nullopt;
}

UdevRule udevRule(std::string_view name, const PortScan &selected, const PortScan &present) {
    if (selected.records.empty()) return UdevRule{{}, "no port to name", true};
    if (selected.records.size() > 1) {
        std::string names;
        for (const ComInfo &record : selected.records) names += (names.empty() ? "" : ", ") + portName(record);
        return refused("--udev-rule names one port, and " + std::to_string(selected.records.size()) + " are selected (" +
                       names + "): choose one with --serial, --vid, --pid or --match");
    }
    const ComInfo &record = selected.records.front();
    const std::string port = portName(record);
    if (selected.identities.size() != 1) return refused(port + ": its USB identity is not known");
    const ComIdentity &identity = selected.identities.front();
    if (!isUsbIdentity(identity))
        return refused(record.bUsbDevice ? port + ": its USB vendor and product ids are not known"
                                         : port + " is not on USB: only a USB port changes its name");

    const std::string_view location = recordField(identity.szLocation);
    const std::string_view device = usbDeviceName(location);
    const std::string_view serial = recordField(identity.szSerialNumber);
    // Ports of the other interfaces of the same device share its serial; a
    // port of another device with the same ids and serial makes it no name.
    bool serialShared = false, severalInterfaces = identity.nInterfaceNumber > 0;
    for (size_t i = 0; i < present.records.size() && i < present.identities.size(); ++i) {
        const ComIdentity &other = present.identities[i];
        if (std::strncmp(present.records[i].szDevicePath, record.szDevicePath, sizeof record.szDevicePath) == 0)
            continue;
        const std::string_view otherLocation = recordField(other.szLocation);
        const std::string_view otherDevice = usbDeviceName(otherLocation);
        const bool sameDevice = !device.empty() && otherDevice == device;
        if (sameDevice && otherLocation == location)
            return refused(port + " shares its USB interface " + displayText(location) + " with " +
                           portName(present.records[i]) + ": no rule tells them apart");
        severalInterfaces = severalInterfaces || sameDevice;
        if (!sameDevice && other.nVendorId == identity.nVendorId && other.nProductId == identity.nProductId &&
            recordField(other.szSerialNumber) == serial)
            serialShared = true;
    }
    const bool bySerial = isPlainRuleText(serial) && !serialShared;
    if (!bySerial && device.empty()) return refused(port + ": its USB path cannot be written into a rule");
    if (severalInterfaces && (identity.nInterfaceNumber < 0 || identity.nInterfaceNumber > 255))
        return refused(port + ": its USB interface is not known");

    const std::string ids = fourHexDigits(identity.nVendorId) + ":" + fourHexDigits(identity.nProductId);
    const std::string product = displayText(recordField(identity.szProduct));
    std::string why;
    if (bySerial)
        why = "by its serial number";
    else if (serial.empty())
        why = "by the USB port it is plugged into (it has no serial number)";
    else if (serialShared)
        why = "by the USB port it is plugged into (another " + ids + " has the same serial number)";
    else
        why = "by the USB port it is plugged into (its serial number holds characters a rule cannot)";

    std::string rule = "SUBSYSTEM==\"tty\"";
    if (!bySerial) rule += ", KERNELS==\"" + std::string(device) + "\"";
    rule += ", ATTRS{idVendor}==\"" + fourHexDigits(identity.nVendorId) + "\", ATTRS{idProduct}==\"" +
            fourHexDigits(identity.nProductId) + "\"";
    if (bySerial) rule += ", ATTRS{serial}==\"" + std::string(serial) + "\"";
    if (severalInterfaces)
        rule += ", ENV{ID_USB_INTERFACE_NUM}==\"" + interfaceNumberText(identity.nInterfaceNumber) + "\"";
    rule += ", SYMLINK+=\"" + std::string(name) + "\"";

    std::string text;
    text += "# /dev/" + std::string(name) + " for " + port + " (" + ids + (product.empty() ? "" : " " + product) +
            (severalInterfaces ? ", interface " + std::to_string(identity.nInterfaceNumber) : "") + "), " + why +
            ".\n";
    text += "# Put this in a file of /etc/udev/rules.d whose name sorts after 60-serial.rules,\n";
    text += "# such as /etc/udev/rules.d/99-" + std::string(name) + ".rules, then apply it:\n";
    text += "#   sudo udevadm control --reload-rules\n";
    text += "#   sudo udevadm trigger --subsystem-match=tty\n";
    text += rule + "\n";
    return UdevRule{std::move(text), {}, false};
}
