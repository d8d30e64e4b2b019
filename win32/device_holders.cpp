#include "device_holders.h"

#include <linux/magic.h>

#include <dirent.h>
#include <fcntl.h>
#include <sys/statfs.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <map>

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

// The open file behind entry `name` of a proc/<pid>/fd folder, when it is a
// character device. In a real proc file system the entry is the kernel's own
// link to the open file; anywhere else it is a plain link, whose text is a
// path below the root.
std::optional<dev_t> openDeviceOf(const RootFolder &root, int fdDir, bool procfs, const char *name) {
    struct stat file;
    if (procfs) {
        if (fstatat(fdDir, name, &file, 0) != 0) return std::nullopt;
    } else {
        std::optional<std::string> text = linkText(fdDir, name);
        if (!text || !text->starts_with('/')) return std::nullopt;  // pipe:[...], socket:[...] and the like
        int fd = root.open(*text, O_PATH | O_CLOEXEC);
        if (fd < 0) return std::nullopt;
        const bool known = fstat(fd, &file) == 0;
        close(fd);
        if (!known) return std::nullopt;
    }
    if (!S_ISCHR(file.st_mode)) return std::nullopt;
    return file.st_rdev;
}

// For each node, the processes with an open file of its device, all in one
// walk of the process list; nothing when proc/ cannot be listed.
std::optional<std::vector<std::vector<int>>> openers(const RootFolder &root, int procFd,
                                                     const std::vector<struct stat> &nodes) {
    struct statfs fs;
    const bool procfs = fstatfs(procFd, &fs) == 0 && fs.f_type == PROC_SUPER_MAGIC;
    int listFd = openat(procFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *processes = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!processes) {
        if (listFd >= 0) close(listFd);
        return std::nullopt;
    }
    std::vector<std::vector<int>> pids(nodes.size());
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
            if (file->d_name[0] == '.') continue;
            std::optional<dev_t> device = openDeviceOf(root, dirfd(files), procfs, file->d_name);
            if (!device) continue;
            for (size_t i = 0; i < nodes.size(); ++i)
                if (S_ISCHR(nodes[i].st_mode) && nodes[i].st_rdev == *device &&
                    (pids[i].empty() || pids[i].back() != *pid))
                    pids[i].push_back(*pid);
        }
        closedir(files);
    }
    closedir(processes);
    return pids;
}

// For each node, the processes holding a lock on it: "1: FLOCK  ADVISORY  WRITE 4711 08:01:1234 0 EOF",
// the file named by its file system's major and minor number in hex and its
// inode. A waiter's line has "->" after the number and holds nothing.
std::vector<std::vector<int>> lockers(int procFd, const std::vector<struct stat> &nodes) {
    std::vector<std::vector<int>> pids(nodes.size());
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
        if (!major || !minor || !inode || !pid || *pid <= 0) continue;
        for (size_t i = 0; i < nodes.size(); ++i)
            if (S_ISCHR(nodes[i].st_mode) && makedev(*major, *minor) == nodes[i].st_dev && *inode == nodes[i].st_ino)
                pids[i].push_back(*pid);
    }
    return pids;
}

}  // namespace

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
    int procFd = root.open("proc", O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (procFd < 0) return std::nullopt;
    std::optional<std::vector<std::vector<int>>> pids = openers(root, procFd, nodes);
    if (!pids) {
        close(procFd);
        return std::nullopt;
    }
    std::vector<std::vector<int>> locked = lockers(procFd, nodes);
    std::map<int, std::string> commands;  // each process's, read once
    for (size_t i = 0; i < nodes.size(); ++i) {
        std::vector<int> &of = (*pids)[i];
        of.insert(of.end(), locked[i].begin(), locked[i].end());
        std::sort(of.begin(), of.end());
        of.erase(std::unique(of.begin(), of.end()), of.end());
        for (int pid : of) {
            auto known = commands.find(pid);
            if (known == commands.end())
                known = commands.emplace(pid, firstLine(root, "proc/" + std::to_string(pid) + "/comm")).first;
            holders[i].push_back({pid, known->second});
        }
    }
    close(procFd);
    return holders;
}

}  // namespace win32
