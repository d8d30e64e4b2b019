#include "device_holders.h"

#include <linux/magic.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>

namespace win32 {

namespace {

template <typename Number> std::optional<Number> number(std::string_view text, int base = 10) {
    Number value{};
    auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value, base);
    if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
    return value;
}

std::string firstLine(const RootFolder &root, const std::string &path) {
    int fd = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return {};
    char text[256];
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    std::string_view line(text, n > 0 ? static_cast<size_t>(n) : 0);
    return std::string(line.substr(0, line.find('\n')));
}

// Whether the open file behind entry `name` of a proc/<pid>/fd folder is the
// device. In a real proc file system the entry is the kernel's own link to
// the open file; anywhere else it is a plain link, whose text is a path
// below the root.
bool isOpenFileOf(const RootFolder &root, int fdDir, bool procfs, const char *name, dev_t device) {
    struct stat file;
    if (procfs) {
        if (fstatat(fdDir, name, &file, 0) != 0) return false;
    } else {
        std::optional<std::string> text = linkText(fdDir, name);
        if (!text || !text->starts_with('/')) return false;  // pipe:[...], socket:[...] and the like
        int fd = root.open(*text, O_PATH | O_CLOEXEC);
        if (fd < 0) return false;
        const bool known = fstat(fd, &file) == 0;
        close(fd);
        if (!known) return false;
    }
    return S_ISCHR(file.st_mode) && file.st_rdev == device;
}

// The processes with an open file of the device; nothing when proc/ cannot be listed.
std::optional<std::vector<int>> openers(const RootFolder &root, int procFd, dev_t device) {
    struct statfs fs;
    const bool procfs = fstatfs(procFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    int listFd = openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *processes = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!processes) {
        if (listFd >= 0) close(listFd);
        return std::nullopt;
    }
    std::vector<int> pids;
    while (const dirent *process = readdir(processes)) {
        std::optional<int> pid = number<int>(process->d_name);
        if (!pid || *pid <= 0) continue;
        // Another user's process does not open: it is not the user's to see.
        int fdDir = openBeneath(procFd, std::string(process->d_name) + "/fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        DIR *files = fdDir >= 0 ? fdopendir(fdDir) : nullptr;
        if (!files) {
            if (fdDir >= 0) close(fdDir);
            continue;
        }
        while (const dirent *file = readdir(files)) {
            if (file->d_name[0] != '.' && isOpenFileOf(root, dirfd(files), procfs, file->d_name, device)) {
                pids.push_back(*pid);
                break;
            }
        }
        closedir(files);
    }
    closedir(processes);
    return pids;
}

// The processes holding a lock on the node: "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF",
// the file named by its file system's major and minor number in hex and its
// inode. A waiter's line has "->" after the number and holds nothing.
std::vector<int> lockers(int procFd, const struct stat &node) {
    std::vector<int> pids;
    int fd = openBeneath(procFd, "locks", O_RDONLY | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) return pids;
    std::string text;
    char buffer[16384];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);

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
        if (major && minor && inode && pid && *pid > 0 && makedev(*major, *minor) == node.st_dev &&
            *inode == node.st_ino)
            pids.push_back(*pid);
    }
    return pids;
}

}  // namespace

std::optional<std::vector<DeviceHolder>> deviceHolders(const RootFolder &root, const struct stat &node) {
    if (!S_ISCHR(node.st_mode)) return std::vector<DeviceHolder>{};
    int procFd = root.open("proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return std::nullopt;
    std::optional<std::vector<int>> pids = openers(root, procFd, node.st_rdev);
    if (pids) {
        std::vector<int> locked = lockers(procFd, node);
        pids->insert(pids->end(), locked.begin(), locked.end());
    }
    std::optional<std::vector<DeviceHolder>> holders;
    if (pids) {
        std::sort(pids->begin(), pids->end());
        pids->erase(std::unique(pids->begin(), pids->end()), pids->end());
        holders.emplace();
        for (int pid : *pids) {
            const std::string dir = "proc/" + std::to_string(pid);
            holders->push_back({pid, firstLine(root, dir + "/comm")});
        }
    }
    close(procFd);
    return holders;
}

}  // namespace win32
