// Sees every open of the files in one folder, by anyone and through any path:
// inotify reports opens of the inodes themselves. Looking at a file (stat,
// access checks) is no open; an O_PATH handle is none either, since it
// reaches no driver.
#pragma once

#include <sys/inotify.h>
#include <unistd.h>

#include <climits>
#include <set>
#include <stdexcept>
#include <string>

class OpenWatch {
public:
    explicit OpenWatch(const std::string &folder) {
        fd = inotify_init1(IN_NONBLOCK | IN_CLOEXEC);
        if (fd < 0 || inotify_add_watch(fd, folder.c_str(), IN_OPEN) < 0)
            throw std::runtime_error("cannot watch " + folder);
    }
    ~OpenWatch() { close(fd); }
    OpenWatch(const OpenWatch &) = delete;
    OpenWatch &operator=(const OpenWatch &) = delete;

    // The names of the files opened since the last call.
    std::set<std::string> opened() {
        std::set<std::string> names;
        alignas(inotify_event) char buffer[16 * (sizeof(inotify_event) + NAME_MAX + 1)];
        for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;)
            for (ssize_t at = 0; at < n;) {
                const auto *event = reinterpret_cast<const inotify_event *>(buffer + at);
                if (event->len > 0) names.insert(event->name);
                at += static_cast<ssize_t>(sizeof(inotify_event) + event->len);
            }
        return names;
    }

private:
    int fd = -1;
};
