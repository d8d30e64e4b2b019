// SPDX-License-Identifier: MIT
// One scan of the machine's ports: the records, and where asked for, each
// port's identity, names and the errors of the verifying opens. A system's
// PortSource makes it; the window makes its own through ComEnumPorts.
#pragma once

#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "port_status.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

// What a port is known by beside its record and identity: the names that stay
// from boot to boot, its interface's own name, and a Bluetooth link's far end.
// Texts are valid UTF-8; unknown ones are nothing.
struct PortNames {
    std::optional<std::string> byId;              // "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0"
    std::optional<std::string> byPath;            // "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1.2:1.0-port0"
    std::optional<std::string> interfaceName;     // the USB interface's own string, "UART Port"
    std::optional<std::string> bluetoothAddress;  // "98:d3:31:fc:12:34"
    std::optional<std::string> bluetoothName;     // the paired device's name
    bool bluetoothIncoming = false;               // a port that waits for the far end to call
    bool operator==(const PortNames &) const = default;
};

// A port's driver: on Windows its service and its driver package's
// provider, version and date; on Linux its kernel driver and that module's
// version. Texts are valid UTF-8; unknown ones are nothing.
struct PortDriver {
    std::optional<std::string> driver;    // "FTDIBUS", "ftdi_sio"
    std::optional<std::string> provider;  // "FTDI"
    std::optional<std::string> version;   // "2.12.36.4"
    std::optional<std::string> date;      // "2021-06-17", ISO 8601
    bool operator==(const PortDriver &) const = default;
};

struct PortScan {
    int32_t counted = 0;                 // what the counting call answered
    std::vector<ComInfo> records;        // the valid records of the filling call
    std::vector<ComIdentity> identities; // one per record when asked for, else none
    std::vector<uint32_t> openErrors;    // with verify keeping every port: each open's Win32 error, else none
    std::vector<PortStatus> statuses;    // one per record when looked up, else none
    std::vector<PortNames> names;        // one per record where the system tells them with identities, else none
    std::vector<PortDriver> drivers;     // one per record when asked for, else none
    // Why the system's device tree could not be read at all: then no port
    // found is no answer, and the count says nothing.
    std::optional<std::string> failure;
};

// A record without an identity: every number -1, every text empty.
ComIdentity unknownIdentity();

// The path a program opens the port by: for a Windows device interface
// ("\\?\ftdibus#...") with a port name, "\\.\COM11", which every Windows
// serial program accepts; any other path ("/dev/ttyUSB0", NT 4's "\\.\COM3")
// as it stands. Record text.
std::string openingPath(const ComInfo &record);
