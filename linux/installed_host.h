// SPDX-License-Identifier: MIT
// A Linux host over a root folder, installed for as long as it lives: the
// machine behind the Win32 calls, its facts for the scans, and its ports'
// statuses. The programs install one over "/"; tests over a synthetic tree.
//
//     linux_host::InstalledHost host("/tmp/tree/");
//     PortScan scan = scanPorts(0, true);
#pragma once

#include "host_machine.h"
#include "node_status_source.h"

#include <string>

namespace linux_host {

class InstalledHost {
public:
    explicit InstalledHost(const std::string &root, const UserAccounts *accounts = nullptr);
    ~InstalledHost();
    InstalledHost(const InstalledHost &) = delete;
    InstalledHost &operator=(const InstalledHost &) = delete;

    HostMachine &machine() { return host; }

private:
    HostMachine host;
    NodeStatusSource statuses;
    win32::Machine *previousMachine;
    HostFacts *previousFacts;
    const PortStatusSource *previousStatuses;
};

}  // namespace linux_host
