// SPDX-License-Identifier: MIT
// Each port's status on a Linux host: its device node and the processes that
// hold it, read below the host's root folder, never by opening a port.
#pragma once

#include "device_node_status.h"
#include "port_status_source.h"
#include "root_folder.h"
#include "user_accounts.h"

#include <string>

namespace linux_host {

class NodeStatusSource final : public PortStatusSource {
public:
    // Accounts default to the host's databases and this process's credentials;
    // they and the root must outlive the source.
    explicit NodeStatusSource(const RootFolder &root, const UserAccounts *accounts = nullptr);

    // The nodes' statuses, where a port that looks free but did not open alone
    // is held by someone the user may not see.
    std::vector<PortStatus> statusesOf(const std::vector<std::string> &devicePaths,
                                       const uint32_t *openErrors) const override;

private:
    DeviceNodeStatus reader;
};

}  // namespace linux_host
