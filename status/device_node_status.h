// The status of Linux device nodes, read from the system below a root folder
// ("/", or a test's synthetic tree) and never by opening a node: opening a
// serial port raises its modem lines and resets many boards.
#pragma once

#include "port_status.h"
#include "user_accounts.h"

#include <sys/stat.h>

#include <string>
#include <string_view>

// Why the user may not read and write a node of this mode, owner and group,
// and what would grant it: "crw-rw---- root dialout: you are not in group dialout".
std::string describeRefusal(mode_t mode, uid_t owner, gid_t group, const UserAccounts &accounts);

class DeviceNodeStatus {
public:
    // Accounts default to the host's databases and this process's credentials.
    explicit DeviceNodeStatus(std::string root = "/", const UserAccounts *accounts = nullptr);

    // The status of "/dev/<name>" below the root; any other path is unknown.
    PortStatus read(std::string_view devicePath) const;

private:
    std::string root;  // ends with '/'
    const UserAccounts &accounts;
};
