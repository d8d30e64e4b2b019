// SPDX-License-Identifier: MIT
#include "root_folder.h"

#include <linux/openat2.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstring>
#include <vector>

namespace linux_host {

namespace {

// Pushes the components of path onto todo, last first, so the first pops first.
// A path ending in "." or '/' names a directory: its last component is ".",
// which makes a link before it followed, as the kernel does.
void pushComponents(std::vector<std::string> &todo, std::string_view path) {
    if (path.ends_with('/') || path == "." || path.ends_with("/.")) todo.emplace_back(".");
    size_t end = path.size();
    while (end > 0) {
        size_t start = path.rfind('/', end - 1);
        start = start == std::string_view::npos ? 0 : start + 1;
        if (end > start && path.substr(start, end - start) != ".")
            todo.emplace_back(path.substr(start, end - start));
        end = start == 0 ? 0 : start - 1;
    }
}

bool isLink(int fd) {
    struct stat file;
    return fstat(fd, &file) == 0 && S_ISLNK(file.st_mode);
}

long systemOpenat2(int dirFd, const char *path, void *how, size_t size) {
    return syscall(SYS_openat2, dirFd, path, how, size);
}

}  // namespace

std::optional<std::string> linkText(int dirFd, const std::string &name) {
    char target[4096];
    ssize_t n = readlinkat(dirFd, name.c_str(), target, sizeof target);
    if (n < 0) return std::nullopt;
    if (n == static_cast<ssize_t>(sizeof target)) {  // a full buffer may cut it
        errno = ENAMETOOLONG;
        return std::nullopt;
    }
    return std::string(target, static_cast<size_t>(n));
}

int openBeneathStepwise(int dirFd, std::string_view path, int flags) {
    if (path.starts_with('/')) {
        errno = EXDEV;
        return -1;
    }
    std::vector<std::string> todo;
    pushComponents(todo, path);
    std::vector<int> walked;  // the directories on the way down, below dirFd
    auto closeWalked = [&walked] {
        for (int fd : walked) close(fd);
    };
    auto fail = [&closeWalked](int error) {
        closeWalked();
        errno = error;
        return -1;
    };
    for (int links = 0; !todo.empty();) {
        const std::string part = std::move(todo.back());
        todo.pop_back();
        const int here = walked.empty() ? dirFd : walked.back();
        if (part == "..") {
            if (walked.empty()) return fail(EXDEV);
            close(walked.back());
            walked.pop_back();
            continue;
        }
        const bool last = todo.empty();
        if (part == "." && !last) continue;
        // The kernel follows no link here: each is followed by its text, which
        // must stay below.
        const bool follow = !last || !(flags & O_NOFOLLOW);
        int fd = openat(here, part.c_str(), last ? flags | O_NOFOLLOW : O_PATH | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        std::optional<std::string> target;
        if (fd >= 0 && !last) {
            walked.push_back(fd);
            continue;
        }
        if (fd >= 0) {
            // O_PATH opens a link itself, which only O_NOFOLLOW asks for.
            if (!follow || !(flags & O_PATH) || !isLink(fd)) {
                closeWalked();
                return fd;
            }
            target = linkText(fd, "");
            const int error = errno;
            close(fd);
            if (!target) return fail(error);
        } else {
            // Other opens refuse a link, having O_NOFOLLOW.
            const int error = errno;
            if ((error != ELOOP && error != ENOTDIR) || !follow) return fail(error);
            target = linkText(here, part);
            // Not a link: the open's error stands; a link unread is a failure of its own.
            if (!target) return fail(errno == EINVAL ? error : errno);
        }
        if (target->starts_with('/')) return fail(EXDEV);
        if (++links > 40) return fail(ELOOP);
        pushComponents(todo, *target);
    }
    // The path named the directory reached, as "a/.." does.
    const int fd = openat(walked.empty() ? dirFd : walked.back(), ".", flags);
    const int error = errno;
    closeWalked();
    errno = error;
    return fd;
}

namespace {

// openat2 below dirFd, or where beneath is false, from it as openat walks.
// EAGAIN: a rename or mount somewhere on the system raced a check of "..",
// which is worth another try.
long openat2Beneath(Openat2 openat2, int dirFd, const char *path, int flags, bool beneath = true) {
    open_how how = {};
    how.flags = static_cast<uint64_t>(flags);
    how.resolve = RESOLVE_NO_MAGICLINKS | (beneath ? RESOLVE_BENEATH : 0);
    long fd = -1;
    for (int attempt = 0; attempt < 8; ++attempt) {
        fd = openat2(dirFd, path, &how, sizeof how);
        if (fd >= 0 || errno != EAGAIN) break;
    }
    return fd;
}

// openBeneathWith; where beneath is false, dirFd lies below the system's
// root, which no way leaves, and openat2 need not keep the walk beneath it.
int openWithin(Openat2 openat2, int dirFd, std::string_view path, int flags, std::atomic<bool> *refused,
               bool beneath) {
    const std::string text(path.empty() ? "." : path);
    if (!refused || !*refused) {
        const long fd = openat2Beneath(openat2, dirFd, text.c_str(), flags, beneath);
        if (fd >= 0) return static_cast<int>(fd);
        const int error = errno;
        // Without openat2 in the kernel, or in a sandbox that refuses it, the
        // walk by components answers, keeping the path below just as well; so
        // too where every try lost the race, lest a port vanish from the scan.
        // An EACCES may be a component's own: the walk then tells it.
        if (error != ENOSYS && error != EPERM && error != EACCES && error != EAGAIN) return -1;
        // A sandbox's EPERM is kept; one a file gives (immutable, opened to
        // write) leaves openat2 opening "." still.
        bool callRefused = error == ENOSYS;
        if (refused && error == EPERM) {
            const long probe = openat2Beneath(openat2, dirFd, ".", O_PATH | O_CLOEXEC);
            callRefused = probe < 0 && errno == EPERM;
            if (probe >= 0) close(static_cast<int>(probe));
        }
        if (refused && callRefused) *refused = true;
    }
    return openBeneathStepwise(dirFd, text, flags);
}

std::atomic<bool> openat2Refused{false};

// An open below a folder of the root. Below the system's root nothing lies
// outside, and the walk is not kept beneath: the kernel checks a walk kept
// so at its end under a lock the whole system shares, which threads reading
// ports at once waited on.
int openBelow(int dirFd, std::string_view path, int flags, bool systemRoot) {
    return openWithin(systemOpenat2, dirFd, path, flags, &openat2Refused, !systemRoot);
}

}  // namespace

int openBeneathWith(Openat2 openat2, int dirFd, std::string_view path, int flags, std::atomic<bool> *refused) {
    return openWithin(openat2, dirFd, path, flags, refused, true);
}

int openBeneath(int dirFd, std::string_view path, int flags) {
    return openWithin(systemOpenat2, dirFd, path, flags, &openat2Refused, true);
}

namespace {

// The text of the link at path below dirFd, the link not followed. Below the
// system's root nothing lies outside, and one call reads it; elsewhere the
// link is opened below dirFd first (EXDEV for a way out).
std::optional<std::string> linkBeneath(int dirFd, std::string_view path, bool systemRoot) {
    if (systemRoot) return linkText(dirFd, std::string(path));
    int link = openBeneath(dirFd, path, O_PATH | O_NOFOLLOW | O_CLOEXEC);
    if (link < 0) return std::nullopt;
    std::optional<std::string> text = linkText(link, "");
    close(link);
    return text;
}

}  // namespace

RootFolder::RootFolder(const std::string &path)
    : fd(::open(path.c_str(), O_PATH | O_DIRECTORY | O_CLOEXEC)), folderPath(path.ends_with('/') ? path : path + "/") {
    // "/" is the root by its name; another name of it, by its inode.
    struct stat folder, system;
    systemRoot = fd >= 0 && (path == "/" || (fstat(fd, &folder) == 0 && stat("/", &system) == 0 &&
                                             folder.st_dev == system.st_dev && folder.st_ino == system.st_ino));
}

RootFolder::~RootFolder() {
    if (fd >= 0) close(fd);
}

int RootFolder::open(std::string_view path, int flags) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    return openBelow(fd, path, flags, systemRoot);
}

std::optional<std::string> RootFolder::readLink(std::string_view path) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    return linkBeneath(fd, path, systemRoot);
}

bool isAbsence(int error) {
    return error == ENOENT || error == ENOTDIR || error == ENODEV || error == ENXIO || error == ESRCH;
}

void KeptFolders::noteFailure(int error, std::string_view path) const {
    // Below the root, also a way out of it or a link not followed; a folder
    // where an attribute was asked for, and the text of a link that is none.
    const bool absent = isAbsence(error) || error == EXDEV || error == ELOOP || error == EISDIR || error == EINVAL;
    if (firstFailure || absent) return;
    while (path.starts_with('/')) path.remove_prefix(1);
    firstFailure = "/" + std::string(path) + ": " + std::strerror(error);
}

KeptFolders::~KeptFolders() {
    for (const Kept &folder : kept) close(folder.fd);
}

const KeptFolders::Kept *KeptFolders::keptAbove(std::string_view path) const {
    for (auto folder = kept.rbegin(); folder != kept.rend(); ++folder)
        if (path.size() > folder->path.size() && path.starts_with(folder->path) && path[folder->path.size()] == '/')
            return &*folder;
    return nullptr;
}

int KeptFolders::open(std::string_view path, int flags) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    int opened = -1;
    const Kept *folder = keptAbove(path);
    // Below the kept folder is below the root. A way that leaves it (a link
    // or ".." above it) may still stay below the root.
    if (folder) opened = openBelow(folder->fd, path.substr(folder->path.size() + 1), flags, root.isSystemRoot());
    if (!folder || (opened < 0 && errno == EXDEV)) opened = root.open(path, flags);
    if (opened < 0) noteFailure(errno, path);
    return opened;
}

std::optional<std::string> KeptFolders::readLink(std::string_view path) const {
    while (path.starts_with('/')) path.remove_prefix(1);
    std::optional<std::string> text;
    const Kept *folder = keptAbove(path);
    if (folder) text = linkBeneath(folder->fd, path.substr(folder->path.size() + 1), root.isSystemRoot());
    if (!folder || (!text && errno == EXDEV)) text = root.readLink(path);  // a way above the kept folder
    if (!text) noteFailure(errno, path);
    return text;
}

void KeptFolders::keepOpen(std::string_view path) {
    while (path.starts_with('/')) path.remove_prefix(1);
    while (path.ends_with('/')) path.remove_suffix(1);
    if (path.empty()) return;
    for (auto folder = kept.begin(); folder != kept.end(); ++folder)
        if (folder->path == path) {
            std::rotate(folder, folder + 1, kept.end());  // the newest again
            return;
        }
    int folderFd = open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) return;  // then opens below it walk from the root, as before
    if (kept.size() == 8) {
        close(kept.front().fd);
        kept.erase(kept.begin());
    }
    kept.push_back({std::string(path), folderFd});
}

}  // namespace linux_host
