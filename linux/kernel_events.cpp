// SPDX-License-Identifier: MIT
// Linux: the kernel's uevents for ttys and USB devices, from a netlink socket,
// and the signals that end the watch, from a signalfd, in one poll.
#include "system_events.h"

#include <linux/netlink.h>

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <climits>
#include <csignal>
#include <iterator>
#include <string_view>

namespace watch {

namespace {

// The kernel's own multicast group; udev's re-sent messages go to another.
const unsigned kernelGroup = 1;

// Read at most this many messages a wake: a stream that never dries up must not hold the wait.
const int messagesAWake = 64;

// Descriptors 0 to 2 are the standard streams', even when closed: a socket
// there would take the program's output.
int aboveStandard(int fd) {
    if (fd < 0 || fd > STDERR_FILENO) return fd;
    int moved = fcntl(fd, F_DUPFD_CLOEXEC, STDERR_FILENO + 1);
    close(fd);
    return moved;
}

// The ending signals' handler reaches the source here: one source with endings at a time.
volatile std::sig_atomic_t endingAsked = 0;
volatile std::sig_atomic_t writing = 0;
int nowhere = -1;  // where standard output and error lead once an ending struck amid a write

// Runs only while a write may block, the one time the endings are not blocked.
void onEnding(int) {
    endingAsked = 1;
    if (writing && nowhere >= 0) {
        // Whether the write had started or was about to: it cannot block any
        // more, and what stdio still holds drains into nowhere at exit.
        int saved = errno;
        dup2(nowhere, STDOUT_FILENO);
        dup2(nowhere, STDERR_FILENO);
        errno = saved;
    }
}

const int endingSignalNumbers[] = {SIGINT, SIGTERM, SIGHUP};

// A kernel uevent is "ACTION@DEVPATH", then KEY=VALUE fields, each ending in
// NUL. Only the subsystem matters: the message says when to look, the scan what
// is there. A USB device announces itself before its tty exists, and is
// taken too, as its serial number or product may have changed.
bool announcesPorts(std::string_view message) {
    size_t end = message.find('\0');
    if (end == std::string_view::npos || message.substr(0, end).find('@') == std::string_view::npos) return false;
    while (end != std::string_view::npos) {
        size_t start = end + 1;
        end = message.find('\0', start);
        std::string_view field = message.substr(start, end == std::string_view::npos ? end : end - start);
        if (field == "SUBSYSTEM=tty" || field == "SUBSYSTEM=usb") return true;
    }
    return false;
}

int openUevents() {
    int fd = aboveStandard(socket(AF_NETLINK, SOCK_DGRAM | SOCK_CLOEXEC | SOCK_NONBLOCK, NETLINK_KOBJECT_UEVENT));
    if (fd < 0) return -1;
    // Plugging in a hub announces dozens of devices at once: room for them all.
    int size = 1 << 20;
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &size, sizeof size);
    sockaddr_nl address{};
    address.nl_family = AF_NETLINK;
    address.nl_groups = kernelGroup;
    if (bind(fd, reinterpret_cast<sockaddr *>(&address), sizeof address) != 0) {
        close(fd);
        return -1;
    }
    return fd;
}

bool isPipeOrSocket(int fd) {
    struct stat status;
    return fstat(fd, &status) == 0 && (S_ISFIFO(status.st_mode) || S_ISSOCK(status.st_mode));
}

class LinuxEvents final : public EventSource {
public:
    explicit LinuxEvents(const SystemEventOptions &options) {
        // Before anything is opened, which would land there.
        bool outputClosed = false;
        for (int fd = STDIN_FILENO; fd <= STDERR_FILENO; ++fd) {
            if (fcntl(fd, F_GETFD) >= 0 || errno != EBADF) continue;
            if (fd == STDOUT_FILENO) outputClosed = true;
            // Standard output read-only, so that writing it fails as writing a closed one does.
            open("/dev/null", fd == STDERR_FILENO ? O_WRONLY : O_RDONLY);
        }
        uevents = openUevents();
        if (options.endings) {
            // Taken as a file rather than by handlers, so that ending is an
            // ordinary wake of the poll, at any moment, with nothing half done.
            sigemptyset(&endingSignals);
            for (int signal : endingSignalNumbers) sigaddset(&endingSignals, signal);
            if (sigprocmask(SIG_BLOCK, &endingSignals, &previousMask) == 0) {
                masked = true;
                signals = aboveStandard(signalfd(-1, &endingSignals, SFD_NONBLOCK | SFD_CLOEXEC));
                openNowhere();
                // The handler, for writes only: without SA_RESTART, so that it cuts a blocked write short.
                endingAsked = 0;
                struct sigaction handler {};
                handler.sa_handler = onEnding;
                handler.sa_mask = endingSignals;
                for (size_t i = 0; i < std::size(endingSignalNumbers); ++i)
                    handled[i] = sigaction(endingSignalNumbers[i], &handler, &previousActions[i]) == 0;
            }
        }
        if (options.watchOutput) {
            // A reader that has gone must fail the next write, not kill the process.
            struct sigaction ignore {};
            ignore.sa_handler = SIG_IGN;
            pipeIgnored = sigaction(SIGPIPE, &ignore, &previousPipe) == 0;
            outputGone = outputClosed;
            // A terminal that closes sends SIGHUP, which is an ending like any other.
            if (!outputClosed && isPipeOrSocket(STDOUT_FILENO)) output = STDOUT_FILENO;
        }
    }

    ~LinuxEvents() override {
        if (uevents >= 0) close(uevents);
        if (signals >= 0) {
            // A second Ctrl-C that came after the first would strike as soon as
            // the mask is restored, and end the program by the signal instead.
            signalfd_siginfo info;
            while (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) {
            }
            close(signals);
        }
        // The handlers stay until the mask is restored: one that strikes then only takes note.
        if (masked) sigprocmask(SIG_SETMASK, &previousMask, nullptr);
        for (size_t i = 0; i < std::size(endingSignalNumbers); ++i)
            if (handled[i]) sigaction(endingSignalNumbers[i], &previousActions[i], nullptr);
        if (nowhere >= 0) close(nowhere);
        nowhere = -1;
        if (pipeIgnored) sigaction(SIGPIPE, &previousPipe, nullptr);
    }

    LinuxEvents(const LinuxEvents &) = delete;
    LinuxEvents &operator=(const LinuxEvents &) = delete;

    bool announces() const { return uevents >= 0; }

    Wake wait(SteadyTime deadline) override {
        for (;;) {
            if (masked && endingAsked) return Wake::Stop;
            if (outputGone) return Wake::OutputGone;
            pollfd fds[3];
            nfds_t count = 0;
            auto add = [&](int fd, short events) {
                if (fd >= 0) fds[count++] = pollfd{fd, events, 0};
            };
            add(signals, POLLIN);
            add(output, 0);  // POLLERR and POLLHUP come unasked
            add(uevents, POLLIN);

            int ready = poll(fds, count, timeoutUntil(deadline));
            if (ready < 0 && errno != EINTR) return sleepUntil(deadline);
            bool announced = false;
            for (nfds_t i = 0; ready > 0 && i < count; ++i) {
                if (fds[i].revents == 0) continue;
                if (fds[i].fd == signals) {
                    signalfd_siginfo info;
                    if (read(signals, &info, sizeof info) == static_cast<ssize_t>(sizeof info)) return Wake::Stop;
                } else if (fds[i].fd == output) {
                    return Wake::OutputGone;
                } else if (drainUevents()) {
                    announced = true;
                }
            }
            if (announced) return Wake::Devices;
            // Checked whatever woke the poll: messages of other devices that keep coming put no deadline off.
            if (std::chrono::steady_clock::now() >= deadline) return Wake::Deadline;
        }
    }

    Written writeOutput(const std::function<bool()> &write) {
        if (!masked) return write() ? Written::All : Written::Failed;
        if (endingAsked) return Written::Ended;
        // While a write blocks, the poll cannot see an ending: the handler takes it instead.
        sigset_t blocked;
        writing = 1;
        pthread_sigmask(SIG_UNBLOCK, &endingSignals, &blocked);
        bool written = write();
        pthread_sigmask(SIG_SETMASK, &blocked, nullptr);
        writing = 0;
        if (endingAsked) return Written::Ended;
        return written ? Written::All : Written::Failed;
    }

private:
    int uevents = -1;
    int signals = -1;
    int output = -1;
    bool outputGone = false;
    sigset_t endingSignals{}, previousMask{};
    bool masked = false;
    struct sigaction previousActions[std::size(endingSignalNumbers)] {};
    bool handled[std::size(endingSignalNumbers)] = {};
    struct sigaction previousPipe {};
    bool pipeIgnored = false;

    static void openNowhere() {
        if (nowhere >= 0) close(nowhere);
        nowhere = aboveStandard(open("/dev/null", O_WRONLY | O_CLOEXEC));
        if (nowhere >= 0) return;
        // Without /dev/null (a bare chroot), the read end of a pipe: writing it fails at once.
        int ends[2];
        if (pipe2(ends, O_CLOEXEC) != 0) return;
        close(ends[1]);
        nowhere = aboveStandard(ends[0]);
    }

    static int timeoutUntil(SteadyTime deadline) {
        auto left = deadline - std::chrono::steady_clock::now();
        if (left <= left.zero()) return 0;
        // Rounded up, so that the wake never comes before the deadline.
        auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
        return ms > INT_MAX ? INT_MAX : static_cast<int>(ms);
    }

    // Only if poll itself fails, which it does not for these descriptors.
    static Wake sleepUntil(SteadyTime deadline) {
        while (std::chrono::steady_clock::now() < deadline) poll(nullptr, 0, timeoutUntil(deadline));
        return Wake::Deadline;
    }

    // Reads the messages waiting, a few dozen at most; answers whether one concerns ports.
    bool drainUevents() {
        bool relevant = false;
        char message[16384];
        for (int taken = 0; taken < messagesAWake; ++taken) {
            sockaddr_nl sender{};
            socklen_t senderSize = sizeof sender;
            ssize_t n = recvfrom(uevents, message, sizeof message, 0, reinterpret_cast<sockaddr *>(&sender),
                                 &senderSize);
            if (n < 0) {
                // The socket overflowed: messages were lost, any of them may have been a port.
                if (errno == ENOBUFS) relevant = true;
                if (errno == EINTR || errno == ENOBUFS) continue;
                if (errno != EAGAIN && errno != EWOULDBLOCK) {
                    // A socket that keeps failing would keep the poll awake: the periodic rescan goes on alone.
                    close(uevents);
                    uevents = -1;
                }
                return relevant;
            }
            // Only the kernel speaks for the devices, not another process on the group.
            if (sender.nl_pid == 0 && announcesPorts(std::string_view(message, static_cast<size_t>(n))))
                relevant = true;
        }
        return relevant;
    }
};

}  // namespace

std::unique_ptr<EventSource> openSystemEvents(const SystemEventOptions &options) {
    return std::make_unique<LinuxEvents>(options);
}

bool announces(const EventSource &source) {
    auto *events = dynamic_cast<const LinuxEvents *>(&source);
    return events && events->announces();
}

Written writeOutput(EventSource &source, const std::function<bool()> &write) {
    if (auto *events = dynamic_cast<LinuxEvents *>(&source)) return events->writeOutput(write);
    return write() ? Written::All : Written::Failed;
}

}  // namespace watch
