// SPDX-License-Identifier: MIT
// Sees every open of the watched files, by anyone and through any path, a
// node mounted over another included: inotify reports opens of the inodes
// themselves. Looking at a file (stat, access checks) is no open, and an
// O_PATH handle is none either, since it reaches no driver.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <map>
#include <set>
#include <stdexcept>
#include <string>
#include <vector>

class OpenWatch {
public:
    // Files by their paths; opened() names them by their last part.
    explicit OpenWatch(const std::vector<std::string> &files) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0) throw std::runtime_error("no inotify");
        for (const std::string &file : files) {
            int watch = inotify_add_watch(fd, file.c_str(), IN_OPEN);
            if (watch < 0) throw std::runtime_error("cannot watch " + file);
            names[watch] = file.substr(file.rfind('/') + 1);
        }
    }
    ~OpenWatch() { close(fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // The files opened since the last call.
    std::set<std::string> opened() {
        std::set<std::string> found;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->mask & IN_OPEN) found.insert(names[event->wd]);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return found;
    }

private:
    int fd = -1;
    std::map<int, std::string> names;
};
