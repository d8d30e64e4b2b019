// SPDX-License-Identifier: MIT
// A folder that stands for "/" to the Linux host: every path below it is
// opened without leaving it, whatever links and ".." the way holds.
//
//     linux_host::RootFolder root("/tmp/tree");
//     int fd = root.open("sys/class/tty/ttyUSB0/device/uevent", O_RDONLY);
#pragma once

#include <atomic>
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_host {

class RootFolder {
public:
    explicit RootFolder(const std::string &path);
    ~RootFolder();
    RootFolder(const RootFolder &) = delete;
    RootFolder &operator=(const RootFolder &) = delete;

    // Opens a path relative to the folder (a leading '/' is the folder too),
    // as openat does; -1 with errno when it fails or would leave the folder.
    int open(std::string_view path, int flags) const;
    // The text of the link at path; the link itself is not followed.
    std::optional<std::string> readLink(std::string_view path) const;

    // The folder is this process's "/": nothing lies outside it.
    bool isSystemRoot() const { return systemRoot; }
    // The folder's path as given, ending in '/', for a library that takes
    // paths rather than folders.
    const std::string &path() const { return folderPath; }

private:
    int fd;
    bool systemRoot;
    std::string folderPath;
};

// Folders below a root kept open while a walk lasts, so that the opens below
// one of them walk only the rest of their paths: the hub of a hundred USB
// ports is walked to once, not for each file of each port. A path that leaves
// its kept folder again is opened from the root. Each thread keeps its own.
//
//     linux_host::KeptFolders folders(root);
//     folders.keepOpen("sys/devices/pci0000:00/0000:00:14.0/usb1");
//     int fd = folders.open("sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/serial", O_RDONLY);
class KeptFolders {
public:
    explicit KeptFolders(const RootFolder &root) : root(root) {}
    ~KeptFolders();
    KeptFolders(const KeptFolders &) = delete;
    KeptFolders &operator=(const KeptFolders &) = delete;

    // As the root's, but below a kept folder from there.
    int open(std::string_view path, int flags) const;
    std::optional<std::string> readLink(std::string_view path) const;
    // Keeps the folder at path open; a few are kept, the oldest let go first.
    void keepOpen(std::string_view path);

    // The first open, link or read below that failed for another reason than
    // what it asked for not being there: too many open files, no memory, an
    // I/O error. After one, what was read is not all there is. Said as the
    // path and the error, "/sys/class/tty/ttyUSB0/device: Too many open files".
    const std::optional<std::string> &failure() const { return firstFailure; }
    // Notes a failed call's errno for the path, unless it tells an absence.
    void noteFailure(int error, std::string_view path) const;
    // Forgets the failure noted: the next read starts afresh.
    void clearFailure() { firstFailure.reset(); }

private:
    struct Kept {
        std::string path;  // relative to the root, without a '/' at either end
        int fd;
    };
    const Kept *keptAbove(std::string_view path) const;

    const RootFolder &root;
    std::vector<Kept> kept;  // the newest last
    mutable std::optional<std::string> firstFailure;
};

// Whether an error of a read means the thing is not there (no such file, no
// folder on the way, a device or process gone meanwhile) rather than that the
// read failed. Callers add what absence means where they read: a way out of
// the root, a link where none is followed, a link's text of no link.
bool isAbsence(int error);

// The text of the link `name` in dirFd; the link is not followed.
std::optional<std::string> linkText(int dirFd, const std::string &name);

// Opens path below dirFd, as openat does, never leaving dirFd: a link that is
// absolute, or a ".." above dirFd, fails with EXDEV, the last component's link
// included. Uses openat2 with RESOLVE_BENEATH; where openat2 is missing or
// refused (a sandbox's EPERM or EACCES), or keeps racing, openBeneathStepwise.
int openBeneath(int dirFd, std::string_view path, int flags);
// As openBeneath, one component at a time with O_NOFOLLOW, each link followed
// by its text; it answers as openat2 would, with the same file or error.
int openBeneathStepwise(int dirFd, std::string_view path, int flags);
// openBeneath through the given openat2 (the system call's arguments, `how`
// being a struct open_how), for tests that answer as a busy machine or a
// sandbox does. Where `refused` is given, a refusal that can only be of the
// call itself is kept there, and while it is set openat2 is not tried again.
using Openat2 = long (*)(int dirFd, const char *path, void *how, size_t size);
int openBeneathWith(Openat2 openat2, int dirFd, std::string_view path, int flags,
                    std::atomic<bool> *refused = nullptr);

}  // namespace linux_host
