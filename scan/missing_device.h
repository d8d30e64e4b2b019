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

// Whose commands a remedy gives: a device is found by one system's search.
enum class DeviceSystem { Linux, Windows };

// Texts are valid UTF-8, as read from the device (and so still hostile: they
// are escaped where shown). Unknown values are nothing. Besides what is
// reported, the facts a remedy names (report/remedies).
struct MissingDevice {
    DeviceSystem system = DeviceSystem::Linux;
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
    std::optional<uint32_t> problemCode; // Windows' device manager code; nothing on Linux

    std::optional<std::string> expectedDriver;  // the driver its ids ask for, where another or none took it
    std::optional<std::string> interfaceName;   // Linux: "1-1.2:1.0", the interface to bind or unbind
    std::optional<std::string> usbNode;         // Linux, Claimed: "/dev/bus/usb/001/004", through which it is held
    bool heldByBrltty = false;                  // Claimed: a holder runs brltty, which takes it for a braille display
    bool driverMakesPorts = false;              // OtherDriver: the driver bound makes ports, yet made none of it
    std::optional<std::string> newIdDriver;     // NoDriver: the usb-serial driver whose new_id would take its ids
    std::optional<std::string> indexProblem;    // Linux, Unknown: why the kernel's module index told nothing
};

// What a search for missing devices found, or why it could not look at all:
// a device tree that cannot be read is no answer, not a machine with nothing
// missing.
struct MissingSearch {
    std::vector<MissingDevice> devices;
    std::optional<std::string> failure;  // "sys/bus/usb/devices: Permission denied"
};
