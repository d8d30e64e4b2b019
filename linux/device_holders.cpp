// SPDX-License-Identifier: MIT
#include "device_holders.h"

#include <linux/magic.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

namespace linux_host {

namespace {

template <typename Number> std::optional<Number> number(std::string_view text, int base = 10) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

// An error that says a process or its file went, or is not the user's to
// see, rather than that a read failed.
bool goneOrHidden(int error) {
    return error == ENOENT || error == ESRCH || error == ENOTDIR || error == EACCES || error == EPERM;
}

// A command name as proc/<pid>/comm holds it, less the newline the kernel
// ends it with: a process may name itself with newlines of its own, which
// the report escapes. Empty for a process that went meanwhile; nothing, with
// errno, where the read failed.
std::optional<std::string> commandName(const RootFolder &root, const std::string &path) {
    int fd = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return goneOrHidden(errno) ? std::optional<std::string>("") : std::nullopt;
    char text[256];
    ssize_t n = read(fd, text, sizeof text);
    const int error = errno;
    close(fd);
    if (n < 0 && !goneOrHidden(error)) {
        errno = error;
        return std::nullopt;
    }
    std::string_view name(text, n > 0 ? static_cast<size_t>(n) : 0);
    if (name.ends_with('\n')) name.remove_suffix(1);
    return std::string(name);
}

// Whether proc/ is the kernel's own: its fd entries are then links to the
// open files themselves. Anywhere else they are plain links, whose text is a
// path below the root.
bool isProcFileSystem(int procFd) {
    struct statfs fs;
    return fstatfs(procFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
}

// The character device behind entry `name` of a proc/<pid>/fd folder, if it
// is one; `failed` is set, with errno, when that could not be read.
std::optional<dev_t> openDevice(const RootFolder &root, int fdDir, bool procfs, const char *name, bool &failed) {
    struct stat file;
    if (procfs) {
        if (fstatat(fdDir, name, &file, 0) != 0) {
            failed = !goneOrHidden(errno);
            return std::nullopt;
        }
    } else {
        std::optional<std::string> text = linkText(fdDir, name);
        if (!text) {
            failed = !goneOrHidden(errno) && errno != EINVAL;  // EINVAL: no link, no open file
            return std::nullopt;
        }
        if (!text->starts_with('/')) return std::nullopt;  // pipe:[...], socket:[...] and the like
        int fd = root.open(*text, O_PATH | O_CLOEXEC);
        if (fd < 0) {
            failed = !goneOrHidden(errno) && errno != EXDEV && errno != ELOOP;
            return std::nullopt;
        }
        const bool known = fstat(fd, &file) == 0;
        close(fd);
        if (!known) return std::nullopt;
    }
    if (!S_ISCHR(file.st_mode)) return std::nullopt;
    return file.st_rdev;
}

// A folder's names; nothing, with errno, where the listing failed part way.
std::optional<std::vector<std::string>> names(DIR *dir) {
    std::vector<std::string> found;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) break;
        if (entry->d_name[0] != '.') found.emplace_back(entry->d_name);
    }
    if (errno != 0) return std::nullopt;
    return found;
}

}  // namespace

// Locks read "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF": the file by
// its file system's major and minor number in hex and its inode. A waiter's
// line has "->" after the number and holds nothing.
std::optional<DeviceUse> DeviceUse::read(const RootFolder &root) {
    int procFd = root.open("proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *processes = procFd >= 0 ? fdopendir(procFd) : nullptr;
    if (!processes) {
        if (procFd >= 0) close(procFd);
        return std::nullopt;
    }
    DeviceUse use(root);
    const bool procfs = isProcFileSystem(procFd);
    std::optional<std::vector<std::string>> listed = names(processes);
    if (!listed) {
        const int error = errno;
        closedir(processes);
        errno = error;
        return std::nullopt;
    }
    for (const std::string &process : *listed) {
        std::optional<int> pid = number<int>(process);
        if (!pid || *pid <= 0) continue;
        // Another user's process does not open: it is not the user's to see.
        // Too few descriptors or too little memory is no answer, though.
        int fdDir = openBeneath(procFd, process + "/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *files = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
        if (!files) {
            const int error = errno;
            if (fdDir >= 0) close(fdDir);
            if (goneOrHidden(error)) continue;
            closedir(processes);
            errno = error;
            return std::nullopt;
        }
        const size_t first = use.opens.size();
        bool failed = false;
        std::optional<std::vector<std::string>> openFiles = names(files);
        if (!openFiles) {
            const int error = errno;
            closedir(files);
            if (goneOrHidden(error)) continue;
            closedir(processes);
            errno = error;
            return std::nullopt;
        }
        for (const std::string &file : *openFiles) {
            std::optional<dev_t> device = openDevice(root, dirfd(files), procfs, file.c_str(), failed);
            if (failed) {
                const int error = errno;
                closedir(files);
                closedir(processes);
                errno = error;
                return std::nullopt;
            }
            if (!device) continue;
            auto known = std::find_if(use.opens.begin() + first, use.opens.end(),
                                      [&](const Open &open) { return open.device == *device; });
            if (known == use.opens.end()) use.opens.push_back({*device, *pid});
        }
        closedir(files);
    }

    int locksFd = openBeneath(procFd, "locks", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    const int locksError = errno;
    closedir(processes);
    if (locksFd < 0 && !goneOrHidden(locksError)) {
        errno = locksError;
        return std::nullopt;
    }
    std::string text;
    if (locksFd >= 0) {
        char buffer[16384];
        for (ssize_t n; (n = ::read(locksFd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(locksFd);
    }
    for (std::string_view rest = text; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        std::vector<std::string_view> fields;
        for (size_t at = 0; at < line.size();) {
            size_t end = std::min(line.find(' ', at), line.size());
            if (end > at) fields.push_back(line.substr(at, end - at));
            at = end + 1;
        }
        if (fields.size() < 6 || fields[1] == "->") continue;
        std::string_view file = fields[5];
        size_t colon1 = file.find(':'), colon2 = file.find(':', colon1 + 1);
        if (colon2 == std::string_view::npos) continue;
        std::optional<unsigned> major = number<unsigned>(file.substr(0, colon1), 16);
        std::optional<unsigned> minor = number<unsigned>(file.substr(colon1 + 1, colon2 - colon1 - 1), 16);
        std::optional<unsigned long> inode = number<unsigned long>(file.substr(colon2 + 1));
        std::optional<int> pid = number<int>(fields[4]);
        if (major && minor && inode && pid && *pid > 0)
            use.locks.push_back({makedev(*major, *minor), static_cast<ino_t>(*inode), *pid});
    }
    return use;
}

std::vector<int> DeviceUse::holderPids(const struct stat &node) const {
    std::vector<int> pids;
    if (!S_ISCHR(node.st_mode)) return {};
    for (const Open &open : opens)
        if (open.device == node.st_rdev) pids.push_back(open.pid);
    for (const Lock &lock : locks)
        if (lock.fileSystem == node.st_dev && lock.inode == node.st_ino) pids.push_back(lock.pid);
    std::sort(pids.begin(), pids.end());
    pids.erase(std::unique(pids.begin(), pids.end()), pids.end());
    return pids;
}

bool DeviceUse::isHeld(const struct stat &node) const { return !holderPids(node).empty(); }

std::optional<std::vector<DeviceHolder>> DeviceUse::holdersOf(const struct stat &node) const {
    std::vector<DeviceHolder> holders;
    for (int pid : holderPids(node)) {
        auto known = commands.find(pid);
        if (known == commands.end()) {
            std::optional<std::string> name = commandName(*root, "proc/" + std::to_string(pid) + "/comm");
            if (!name) return std::nullopt;
            known = commands.emplace(pid, std::move(*name)).first;
        }
        holders.push_back({pid, known->second});
    }
    return holders;
}

std::optional<std::string> programOf(const RootFolder &root, int pid) {
    std::optional<std::string> text = root.readLink("proc/" + std::to_string(pid) + "/exe");
    // A program replaced since it started still runs as itself.
    if (text && text->ends_with(" (deleted)")) text->resize(text->size() - 10);
    return text;
}

bool programUnknowable(int error) { return goneOrHidden(error) || error == EINVAL; }

std::optional<std::vector<DeviceHolder>> deviceHolders(const RootFolder &root, const struct stat &node) {
    std::optional<std::vector<std::vector<DeviceHolder>>> holders = deviceHolders(root, std::vector<struct stat>{node});
    if (!holders) return std::nullopt;
    return std::move(holders->front());
}

std::optional<std::vector<std::vector<DeviceHolder>>> deviceHolders(const RootFolder &root,
                                                                    const std::vector<struct stat> &nodes) {
    std::vector<std::vector<DeviceHolder>> holders(nodes.size());
    if (std::none_of(nodes.begin(), nodes.end(), [](const struct stat &node) { return S_ISCHR(node.st_mode); }))
        return holders;  // no device, no holders
    std::optional<DeviceUse> use = DeviceUse::read(root);
    if (!use) return std::nullopt;
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::optional<std::vector<DeviceHolder>> of = use->holdersOf(nodes[i]);
        if (!of) return std::nullopt;
        holders[i] = std::move(*of);
    }
    return holders;
}

}  // namespace linux_host
