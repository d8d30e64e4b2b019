// SPDX-License-Identifier: MIT
// The ports of a Linux host for the scans, as its sysfs, /dev and /proc hold
// them below one root folder: "/" for the programs, a synthetic tree in tests.
//
//     linux_host::LinuxPortSource source("/");
//     PortScan scan = source.scan({.identity = true});
#pragma once

#include "device_node_status.h"
#include "port_source.h"
#include "root_folder.h"
#include "serial_ports.h"
#include "user_accounts.h"

#include <cstdint>
#include <string>
#include <vector>

namespace linux_host {

class LinuxPortSource final : public PortSource {
public:
    // Accounts default to the host's databases and this process's
    // credentials; they must outlive the source.
    explicit LinuxPortSource(const std::string &root = "/", const UserAccounts *accounts = nullptr);

    // One reading of the ports; with verify each is opened alone, once.
    PortScan scan(const ScanRequest &request) override;
    // The USB devices that look like serial adapters but have no port.
    MissingSearch missingDevices() override;
    // The nodes' statuses, where a port that looks free but did not open alone
    // is held by someone the user may not see.
    std::vector<PortStatus> statuses(const std::vector<std::string> &devicePaths,
                                     const std::vector<std::string> &portNames, const uint32_t *openErrors) override;

    const RootFolder &folder() const { return root; }

private:
    RootFolder root;
    DeviceNodeStatus nodes;
};

// A port's record as the Windows enumeration writes one for a device with its
// display name ending in its port ("FT232R USB UART (ttyUSB0)"), each text cut
// to its field between characters.
ComInfo recordOf(const SerialPort &port);

// ComEnumPorts over the ports below a root: with capacity 0 their count; else
// the records cleared and filled, at most capacity, with verify only those
// that open alone now, and how many are valid. A negative capacity answers 0.
int32_t enumeratePorts(const RootFolder &root, ComInfo *records, int32_t capacity, int32_t verify);

}  // namespace linux_host
