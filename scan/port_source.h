// SPDX-License-Identifier: MIT
// Where the scans get a system's ports: each system reads its own, once a
// scan, as itself. Windows asks its device database through the Win32 calls
// (EnumerationPortSource); Linux reads sysfs (linux_host::LinuxPortSource).
// A program makes its system's source and hands it to what scans.
#pragma once

#include "missing_device.h"
#include "port_scan.h"
#include "port_status.h"
#include "reserved_number.h"

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

struct ScanRequest {
    // Only the ports that open for this program alone now; with keepUnopened
    // every port, each with its open's Win32 error in openErrors.
    bool verify = false;
    bool keepUnopened = false;
    // Each port's identity and names, which cost reads a plain list does not.
    bool identity = false;
    // Each port's driver, which costs more reads again.
    bool drivers = false;
};

class PortSource {
public:
    virtual ~PortSource() = default;

    // The ports in the system's order. A system whose ports could not be read
    // whole says why in the scan's failure, and has none.
    virtual PortScan scan(const ScanRequest &request) = 0;
    // The present devices that look like serial ports but have none.
    virtual MissingSearch missingDevices() = 0;
    // Each port's status, in the order of their device paths, told without
    // opening a port where the system can, else from the verifying opens'
    // errors (null when the ports were not verified). portNames[i] names
    // devicePaths[i] where the system names its ports apart from their paths
    // (COM5 for \\?\ftdibus#...), or is empty.
    virtual std::vector<PortStatus> statuses(const std::vector<std::string> &devicePaths,
                                             const std::vector<std::string> &portNames, const uint32_t *openErrors) {
        (void)portNames;
        return statusesFromOpens(devicePaths.size(), openErrors);
    }
    // The COM numbers the system keeps reserved, and what holds each;
    // nothing where it keeps no such database, as Linux does not.
    virtual std::optional<ReservedSearch> reservedNumbers() { return std::nullopt; }
};

// The ports of the machine the program runs on, made at the first call: each
// program links its system's, which its main hands to what scans.
PortSource &systemPortSource();
