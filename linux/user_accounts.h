// SPDX-License-Identifier: MIT
// Who runs the program, as the kernel checks a node's mode against it, and
// the names the user and group databases give. Linux only.
#pragma once

#include <sys/types.h>

#include <optional>
#include <string>

class UserAccounts {
public:
    virtual ~UserAccounts() = default;

    // The real user: faccessat checks it, and the person at the terminal is it.
    virtual uid_t realUser() const;
    // The real group or a supplementary group of this process: what the kernel grants by.
    virtual bool hasGroup(gid_t group) const;
    virtual std::optional<std::string> userName(uid_t user) const;
    virtual std::optional<std::string> groupName(gid_t group) const;
    // The group database lists the real user in the group. A membership added
    // since the user logged in is listed there but not yet had by the process.
    virtual bool listsMember(gid_t group) const;
    // Whether the kernel lets the real user open entry `name` of folder dirFd
    // for reading and writing, root included: a root without CAP_DAC_OVERRIDE
    // is bound by the modes. Nothing when the check itself fails (the entry
    // has gone, say).
    virtual std::optional<bool> mayReadAndWrite(int dirFd, const char *name) const;
};
