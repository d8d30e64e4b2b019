// SPDX-License-Identifier: MIT
#include "port_opening.h"

#include "port_status.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace linux_host {

namespace {

uint32_t win32Error(int error) {
    switch (error) {
    case ENOENT:
    case ENOTDIR:
    case ENXIO:
    case ENODEV:
    case ELOOP:  // a link, which is not followed
    case EXDEV:  // a way out of the root
        return win32_error::fileNotFound;
    case EACCES:
    case EPERM:
    case EROFS:
    case EISDIR:
        return win32_error::accessDenied;
    case EBUSY:
    case EWOULDBLOCK:
        return win32_error::sharingViolation;
    default:
        return win32_error::generalFailure;
    }
}

}  // namespace

uint32_t PortOpening::openAlone(std::string_view path) {
    int fd = -1;
    const uint32_t error = openAndKeep(path, fd);
    if (fd >= 0) close(fd);
    return error;
}

uint32_t PortOpening::openAndKeep(std::string_view path, int &fd) {
    fd = -1;
    // Only a plain name in /dev: no record text can lead the open anywhere else.
    std::string_view name = path;
    if (!name.starts_with("/dev/")) return win32_error::fileNotFound;
    name.remove_prefix(5);
    if (name.empty() || name == "." || name == ".." || name.find('/') != std::string_view::npos)
        return win32_error::fileNotFound;
    const std::string node = "dev/" + std::string(name);

    // Only a character device is a port: no FIFO, file or socket, and no link
    // is followed. Looked at before it is opened, as opening has effects: a
    // FIFO's writer wakes, a serial port raises DTR.
    struct stat found;
    int pathFd = root.open(node, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (pathFd < 0) return win32Error(errno);
    const bool stated = fstat(pathFd, &found) == 0;
    close(pathFd);
    if (!stated) return win32_error::generalFailure;
    if (S_ISDIR(found.st_mode)) return win32_error::accessDenied;  // as CreateFileA refuses a directory
    if (!S_ISCHR(found.st_mode)) return win32_error::fileNotFound;
    // The port alone: one another process has open is in use.
    if (!deviceUseRead) deviceUse = DeviceUse::read(root);
    deviceUseRead = true;
    if (deviceUse && deviceUse->isHeld(found)) return win32_error::sharingViolation;

    // Never the controlling terminal, and no wait for carrier.
    int opened = root.open(node, O_RDWR | O_NOCTTY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC);
    if (opened < 0) return win32Error(errno);
    struct stat same;
    uint32_t error = win32_error::success;
    if (fstat(opened, &same) != 0 || same.st_dev != found.st_dev || same.st_ino != found.st_ino)
        error = win32_error::fileNotFound;  // replaced since it was looked at
    // Processes the user may not inspect still show through their locks, and
    // through exclusive mode, which refuses the open except to root.
    int exclusive = 0;
    if (error == win32_error::success) {
        if (flock(opened, LOCK_EX | LOCK_NB) != 0)
            error = win32Error(errno);
        else if (ioctl(opened, TIOCGEXCL, &exclusive) == 0 && exclusive)
            error = win32_error::sharingViolation;
    }
    if (error != win32_error::success) {
        close(opened);
        return error;
    }
    fd = opened;
    return win32_error::success;
}

}  // namespace linux_host
