// SPDX-License-Identifier: MIT
// A udev rule that gives one USB port a name in /dev that stays, whichever
// ttyUSB or ttyACM number the kernel gives it:
//
//     SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A50285BI", SYMLINK+="arduino"
//
// The ATTRS keys of one rule must all match on one parent device, here the
// USB device; the interface comes from 60-serial.rules as
// ENV{ID_USB_INTERFACE_NUM}, so the rule must be read after that file. Every
// value written into the rule comes from the device, so it is checked before
// it goes in: a udev rule string has no escape that every udev reads alike,
// and its match values are patterns (* ? [ |).
#pragma once

#include "port_scan.h"

#include <optional>
#include <string>
#include <string_view>

// Why NAME cannot be the link's name in /dev, in a few words, or nothing
// when it can: it must be a plain file name of
// letters, digits, '.', '_', '+' and '-', not hidden, and not a name the
// kernel gives a port (ttyUSB0, ttyACM3, ttyS0, rfcomm0).
std::optional<std::string> udevLinkNameProblem(std::string_view name);

struct UdevRule {
    std::string text;     // comment lines and the rule, each ending in a newline
    std::string refusal;  // empty when there is a rule; else one line of why not, without a newline
    bool noPort = false;  // refused because no port was selected
};

// The rule that links /dev/<name> to the one port of `selected`, a scan with
// identities, by its USB vendor, product and serial where no other device of
// `present` (every port of the machine, with identities) has that serial,
// else by the USB port's path it is plugged into. With several interfaces
// it names the port's interface too. Refused when selected holds no port or
// several, a port not on USB, or one whose facts cannot be written safely.
// name must have passed udevLinkNameProblem.
UdevRule udevRule(std::string_view name, const PortScan &selected, const PortScan &present);
