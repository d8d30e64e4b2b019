// SPDX-License-Identifier: MIT
// How fast `vestrel_ports --watch --json` prints a port that arrives or
// leaves, and what a watch costs while nothing happens. The watch runs in a
// child process over a synthetic tree, with the real announcements of this
// machine; this process changes the tree and reads the child's lines.
//
//     watch_latency [--trials N] [--interval MS]   latency with and without an announcement
//     watch_latency --idle SECONDS [--ports N]      CPU time of a watch that nothing happens to,
//                                                   with N USB adapters more
//
// An announcement is the kernel's own: "change" written to a tty's uevent file
// (root only) makes it announce that tty again, which changes nothing about it.
// Goals: at most 250 ms from the announcement to the line, and at most one
// period without one.
#include "linux_port_source.h"
#include "host_tree.h"
#include "port_scan.h"
#include "watch_command.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;
using std::chrono::milliseconds;

const char announcedTty[] = "/sys/class/tty/tty0/uevent";
const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

// A small PC: one UART, the 8250 placeholders, and the consoles; and as many
// USB adapters as asked for, on hubs behind one another.
void buildMachine(HostTree &tree, int adapters = 0) {
    for (int n = 0; n < adapters; ++n)
        tree.usbSerialAdapter(usbBus + "/3-1." + std::to_string(n / 100 + 1) + "." + std::to_string(n % 100 + 1),
                              "ttyUSB" + std::to_string(n + 100), "Idle adapter");
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    for (int line = 1; line <= 3; ++line)
        tree.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS" + std::to_string(line), "0\n",
                  line);
    for (int n = 0; n < 64; ++n) tree.console("tty" + std::to_string(n));
}

struct Watch {
    pid_t pid = -1;
    int lines = -1;  // the read end of its standard output
    std::string pending;

    // Reads until a line holding every one of the texts, or until the timeout.
    bool waitFor(const std::vector<std::string> &texts, milliseconds timeout) {
        Clock::time_point giveUp = Clock::now() + timeout;
        for (;;) {
            for (size_t end; (end = pending.find('\n')) != std::string::npos;) {
                std::string line = pending.substr(0, end);
                pending.erase(0, end + 1);
                if (std::all_of(texts.begin(), texts.end(),
                                [&](const std::string &t) { return line.find(t) != std::string::npos; }))
                    return true;
            }
            auto left = std::chrono::duration_cast<milliseconds>(giveUp - Clock::now()).count();
            if (left <= 0) return false;
            pollfd fd{lines, POLLIN, 0};
            if (poll(&fd, 1, static_cast<int>(left)) <= 0) continue;
            char buffer[4096];
            ssize_t n = read(lines, buffer, sizeof buffer);
            if (n <= 0) return false;
            pending.append(buffer, static_cast<size_t>(n));
        }
    }
};

Watch startWatch(const HostTree &tree, milliseconds interval) {
    int ends[2];
    if (pipe(ends) != 0) std::exit(1);
    Watch w;
    w.pid = fork();
    if (w.pid == 0) {
        dup2(ends[1], STDOUT_FILENO);
        close(ends[0]);
        close(ends[1]);
        linux_host::LinuxPortSource source(tree.root());
        WatchRequest request;
        request.json = true;
        request.interval = interval;
        StreamOutput out(stdout);
        _exit(runWatchCommand(source, request, out));
    }
    close(ends[1]);
    w.lines = ends[0];
    return w;
}

// Ends the watch as Ctrl-C does; answers its exit status and CPU time.
int stopWatch(Watch &w, rusage &usage) {
    kill(w.pid, SIGINT);
    int status = 0;
    wait4(w.pid, &status, 0, &usage);
    close(w.lines);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

bool announce() {
    int fd = open(announcedTty, O_WRONLY | O_CLOEXEC);
    bool written = fd >= 0 && write(fd, "change", 6) == 6;
    if (fd >= 0) close(fd);
    return written;
}

double ms(Clock::duration d) { return std::chrono::duration<double, std::milli>(d).count(); }

void summary(const char *what, std::vector<double> values, double goal) {
    if (values.empty()) return;
    std::sort(values.begin(), values.end());
    std::printf("%-28s n=%zu  min %.1f ms  median %.1f ms  max %.1f ms  (goal: at most %.0f ms) %s\n", what,
                values.size(), values.front(), values[values.size() / 2], values.back(), goal,
                values.back() <= goal ? "met" : "MISSED");
}

int latency(int trials, milliseconds interval) {
    HostTree tree;
    buildMachine(tree);
    Watch w = startWatch(tree, interval);
    if (!w.waitFor({"\"present\"", "ttyS0"}, milliseconds(5000))) {
        std::fprintf(stderr, "the watch did not report the ports present\n");
        return 1;
    }
    std::mt19937 random(20261220);
    std::uniform_int_distribution<int> pause(0, 300);
    const bool canAnnounce = geteuid() == 0 && access(announcedTty, W_OK) == 0;
    std::vector<double> announcedAdd, announcedRemove, unannounced;
    int failures = 0;

    for (int i = 0; canAnnounce && i < trials; ++i) {
        std::string device = usbBus + "/1-" + std::to_string(i + 1), name = "ttyUSB" + std::to_string(i);
        // Announces the change just made, and times the watch's line for it.
        auto timeAnnounced = [&](const char *event, std::vector<double> &samples) {
            Clock::time_point start = Clock::now();
            announce();
            if (w.waitFor({std::string("\"") + event + "\"", "\"" + name + "\""}, milliseconds(5000)))
                samples.push_back(ms(Clock::now() - start));
            else
                ++failures;
            usleep(pause(random) * 1000);
        };
        tree.usbSerialAdapter(device, name, "Bench adapter");
        timeAnnounced("add", announcedAdd);
        for (const std::string &path : {device, "sys/class/tty/" + name, "dev/" + name})
            std::filesystem::remove_all(tree.root() + path);
        timeAnnounced("remove", announcedRemove);
    }
    if (!canAnnounce) std::printf("announced: skipped, only root may write %s\n", announcedTty);

    // Without an announcement, at a random moment of the period.
    std::uniform_int_distribution<int> phase(0, static_cast<int>(interval.count()));
    for (int i = 0; i < trials; ++i) {
        usleep(phase(random) * 1000);
        std::string name = "ttyACM" + std::to_string(i);
        tree.acmBoard(usbBus + "/2-" + std::to_string(i + 1), name, "Bench board");
        Clock::time_point start = Clock::now();
        if (w.waitFor({"\"add\"", "\"" + name + "\""}, interval * 3))
            unannounced.push_back(ms(Clock::now() - start));
        else
            ++failures;
    }

    rusage usage{};
    int status = stopWatch(w, usage);
    summary("announced arrival", announcedAdd, 250);
    summary("announced departure", announcedRemove, 250);
    summary("unannounced arrival", unannounced, static_cast<double>(interval.count()));
    std::printf("lines missed: %d; the watch ended with status %d on SIGINT\n", failures, status);
    return failures == 0 && status == 0 ? 0 : 1;
}

// What one scan of the tree costs in this process, as the watch scans it.
double scanCost(const HostTree &tree) {
    linux_host::LinuxPortSource source(tree.root());
    const int scans = 10;
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    for (int i = 0; i < scans; ++i) source.scan({.identity = true});
    getrusage(RUSAGE_SELF, &after);
    auto ms = [](const timeval &t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
    return (ms(after.ru_utime) + ms(after.ru_stime) - ms(before.ru_utime) - ms(before.ru_stime)) / scans;
}

int idle(int seconds, int adapters) {
    HostTree tree;
    buildMachine(tree, adapters);
    std::printf("one scan of the tree: %.2f ms of CPU\n", scanCost(tree));
    Watch w = startWatch(tree, milliseconds(2000));
    if (!w.waitFor({"\"present\"", "ttyS0"}, milliseconds(5000))) return 1;
    // Reads on, so that the ports present never fill the pipe; nothing else comes.
    w.waitFor({"no such line"}, std::chrono::seconds(seconds));
    rusage usage{};
    int status = stopWatch(w, usage);
    double user = usage.ru_utime.tv_sec * 1e3 + usage.ru_utime.tv_usec / 1e3;
    double system = usage.ru_stime.tv_sec * 1e3 + usage.ru_stime.tv_usec / 1e3;
    std::printf("idle watch over %d s (a rescan every 2 s of %d ttys): user %.1f ms, system %.1f ms, "
                "%.3f%% of one core; status %d on SIGINT\n",
                seconds, 68 + adapters, user, system, (user + system) / (seconds * 10.0), status);
    return status == 0 ? 0 : 1;
}

}  // namespace

int main(int argc, char *argv[]) {
    int trials = 20, idleSeconds = 0, adapters = 0;
    milliseconds interval(2000);
    for (int i = 1; i + 1 < argc; i += 2) {
        std::string option = argv[i];
        if (option == "--trials")
            trials = std::atoi(argv[i + 1]);
        else if (option == "--interval")
            interval = milliseconds(std::atoi(argv[i + 1]));
        else if (option == "--idle")
            idleSeconds = std::atoi(argv[i + 1]);
        else if (option == "--ports")
            adapters = std::atoi(argv[i + 1]);
    }
    return idleSeconds > 0 ? idle(idleSeconds, adapters) : latency(trials, interval);
}
