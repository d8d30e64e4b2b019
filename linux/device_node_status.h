// SPDX-License-Identifier: MIT
// The status of Linux device nodes, read from the system below a root folder
// ("/", or a test's synthetic tree) and never by opening a node: opening a
// serial port raises its modem lines and resets many boards.
#pragma once

#include "port_status.h"
#include "root_folder.h"
#include "user_accounts.h"

#include <sys/stat.h>

#include <string>
#include <string_view>
#include <vector>

// Why the user may not read and write a node of this mode, owner and group,
// and what would grant it: "crw-rw---- root dialout: you are not in group dialout".
// A root the kernel refused lacks the capability to pass over the modes.
std::string describeRefusal(mode_t mode, uid_t owner, gid_t group, const UserAccounts &accounts);

// Reads below a root folder that outlives it. Accounts default to the host's
// databases and this process's credentials.
class DeviceNodeStatus {
public:
    explicit DeviceNodeStatus(const linux_host::RootFolder &root, const UserAccounts *accounts = nullptr);

    // The status of the character device "/dev/<name>" below the root: denied
    // when the user may not open it, else busy when another process has it
    // open or locked, else free. Any other path, a node that has gone, and a
    // process list that cannot be read are unknown.
    PortStatus read(std::string_view devicePath) const;
    // The same for several paths, in their order, with one walk of the
    // process list for all of them.
    std::vector<PortStatus> read(const std::vector<std::string> &devicePaths) const;

private:
    const linux_host::RootFolder &root;
    const UserAccounts &accounts;
};
