// SPDX-License-Identifier: MIT
#include "sysfs_attribute.h"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

namespace linux_host {

namespace {

int openFlags(AttributeLink link) {
    return O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC | (link == AttributeLink::Refused ? O_NOFOLLOW : 0);
}

// The text of the attribute open as fd, which is closed after; nothing, with
// errno, when the read failed.
std::optional<std::string> readOpenAttribute(int fd, AttributePart part) {
    char text[4096];  // an attribute is at most a page, and one read serves it whole
    const ssize_t n = read(fd, text, sizeof text);
    const int error = errno;
    close(fd);
    if (n < 0) {
        // A FIFO whose writer wrote nothing yet has nothing to read: that is
        // an empty text (without a writer, the read itself is empty).
        if (error == EAGAIN) return std::string();
        errno = error;
        return std::nullopt;
    }
    std::string_view got(text, static_cast<size_t>(n));
    if (part == AttributePart::FirstLine) got = got.substr(0, got.find('\n'));
    return std::string(got);
}

}  // namespace

std::optional<std::string> readAttribute(const RootFolder &root, std::string_view path, AttributeLink link,
                                         AttributePart part) {
    const int fd = root.open(path, openFlags(link));
    if (fd < 0) return std::nullopt;
    return readOpenAttribute(fd, part);
}

std::optional<std::string> readAttributeAt(int dirFd, const char *name, AttributeLink link, AttributePart part) {
    const int fd = openat(dirFd, name, openFlags(link));
    if (fd < 0) return std::nullopt;
    return readOpenAttribute(fd, part);
}

std::optional<std::string> readAttribute(const KeptFolders &folders, std::string_view path, AttributeLink link,
                                         AttributePart part) {
    const int fd = folders.open(path, openFlags(link));  // which notes a failed open
    if (fd < 0) return std::nullopt;
    std::optional<std::string> text = readOpenAttribute(fd, part);
    if (!text) {
        const int error = errno;
        folders.noteFailure(error, path);
        errno = error;
    }
    return text;
}

}  // namespace linux_host
