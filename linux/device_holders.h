// SPDX-License-Identifier: MIT
// Who else has a device open: the processes below a root folder's proc/ whose
// open files include the device, and those holding a lock on its node in
// proc/locks. Only the processes the user may inspect are seen.
//
//     struct stat node;   // of the device node, from fstat
//     if (auto holders = linux_host::deviceHolders(root, node))
//         for (const linux_host::DeviceHolder &h : *holders) std::printf("%d %s\n", h.pid, h.command.c_str());
//
// For many devices at once, DeviceUse reads the processes' files once.
#pragma once

#include "root_folder.h"

#include <sys/stat.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace linux_host {

struct DeviceHolder {
    int pid;
    std::string command;  // proc/<pid>/comm whole but its final newline; empty when it cannot be read
    bool operator==(const DeviceHolder &) const = default;
};

// The character devices the processes have open, and the locks they hold, as
// they were when read.
class DeviceUse {
public:
    // Nothing, with errno, when the process list cannot be read, or a
    // process's files for another reason than that it ended or is not the
    // user's to see. The root must outlive it.
    static std::optional<DeviceUse> read(const RootFolder &root);

    // The holders of the character device whose node `node` describes, in
    // order of their process ids; an open file of any node of the same device
    // counts. Nothing, with errno, where a holder's command name could not
    // be read.
    std::optional<std::vector<DeviceHolder>> holdersOf(const struct stat &node) const;

    // Whether any process holds it: no names read.
    bool isHeld(const struct stat &node) const;

private:
    struct Open {
        dev_t device;
        int pid;
    };
    struct Lock {
        dev_t fileSystem;
        ino_t inode;
        int pid;
    };
    explicit DeviceUse(const RootFolder &root) : root(&root) {}
    std::vector<int> holderPids(const struct stat &node) const;

    const RootFolder *root;
    std::vector<Open> opens;
    std::vector<Lock> locks;
    mutable std::map<int, std::string> commands;  // each read once, when first asked for
};

// The program a process runs, as its proc/<pid>/exe link names it
// ("/usr/bin/brltty"), less the " (deleted)" the kernel adds once the file is
// replaced, as by an upgrade. Unlike proc/<pid>/comm, which any process may
// set to anything, it names a file the process was started from; nothing,
// with errno, when the link is not the user's to read, or not there.
std::optional<std::string> programOf(const RootFolder &root, int pid);

// Whether an error of programOf says the program is not to be known (the
// process went, is another user's, or runs no program file) rather than
// that its link could not be read.
bool programUnknowable(int error);

// The holders of one device, read now; nothing when the process list cannot be read.
std::optional<std::vector<DeviceHolder>> deviceHolders(const RootFolder &root, const struct stat &node);
// The same for several nodes, in one walk of the process list: entry i is
// what deviceHolders gives for nodes[i].
std::optional<std::vector<std::vector<DeviceHolder>>> deviceHolders(const RootFolder &root,
                                                                    const std::vector<struct stat> &nodes);

}  // namespace linux_host
