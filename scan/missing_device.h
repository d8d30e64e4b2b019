// SPDX-License-Identifier: MIT
// A present USB device that looks like a serial adapter but has no port, and
// why: what `vestrel_ports --missing` reports. Each system finds its own.
#pragma once

#include "port_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class MissingReason {
    Claimed,          // bound to usbfs by a program, such as brltty: see holders
    OtherDriver,      // bound to a driver that made no tty: see driver
    NotBound,         // its serial driver is loaded but did not take it
    ModuleNotLoaded,  // its serial driver is a module that is not loaded
    NoDriver,         // this kernel (or Windows) has no driver for it
    NotAuthorized,    // the system has not authorized the device
    NotConfigured,    // no configuration was set, as for lack of bus power
    Disabled,         // Windows: the device is disabled
    FailedStart,      // Windows: the driver did not start (code 10)
    Problem,          // Windows: another problem code, in problemCode
    Unknown,
};

// "claimed", "other-driver", ...: the words of --missing, in JSON and text.
const char *missingReasonName(MissingReason reason);

// Texts are valid UTF-8, as read from the device (and so still hostile: they
// are escaped where shown). Unknown values are nothing.
struct MissingDevice {
    std::optional<std::string> location;  // "1-1.2", the device's place on the bus
    std::optional<int32_t> vendorId;
    std::optional<int32_t> productId;
    std::optional<std::string> serialNumber;
    std::optional<std::string> manufacturer;
    std::optional<std::string> product;
    std::optional<int32_t> interfaceNumber;  // the interface that should have been a port
    std::optional<std::string> driver;       // the driver bound, or the one expected
    MissingReason reason = MissingReason::Unknown;
    std::vector<PortHolder> holders;     // for Claimed: who holds /dev/bus/usb/BBB/DDD
    std::string remedy;                  // one line a person can act on
    std::optional<uint32_t> problemCode; // Windows' device manager code; nothing on Linux
};

// What a search for missing devices found, or why it could not look at all:
// a device tree that cannot be read is no answer, not a machine with nothing
// missing.
struct MissingSearch {
    std::vector<MissingDevice> devices;
    std::optional<std::string> failure;  // "sys/bus/usb/devices: Permission denied"
};
