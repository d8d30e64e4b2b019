// SPDX-License-Identifier: MIT
// The Linux source of the watch's wakes: the signals that end it, a reader of
// its output that goes away, and the real path of an announcement, in which
// the kernel's uevent reaches the netlink socket and the watch rescans.
// Writing "change" to a tty's uevent file makes the kernel announce the device
// again and changes nothing about it; the scans read no machine at all.
#include "system_events.h"

#include <fcntl.h>
#include <sched.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <string>
#include <thread>

namespace {

using namespace std::chrono_literals;

const char announcedTty[] = "/sys/class/tty/tty0/uevent";

sigset_t blockedSignals() {
    sigset_t mask;
    sigprocmask(SIG_BLOCK, nullptr, &mask);
    return mask;
}

TEST(LinuxEvents, EachEndingSignalStopsTheWatchAndLeavesTheSignalMaskAsItWas) {
    for (int signal : {SIGINT, SIGTERM, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal));
        sigset_t before = blockedSignals();
        {
            std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = true, .watchOutput = false});
            ASSERT_EQ(kill(getpid(), signal), 0);
            EXPECT_EQ(events->wait(std::chrono::steady_clock::now() + 5s), watch::Wake::Stop);
        }
        sigset_t after = blockedSignals();
        EXPECT_EQ(sigismember(&after, signal), sigismember(&before, signal));
    }
}

// In a child: one Ctrl-C ends the watch, and a second before it has closed is no death.
TEST(LinuxEvents, ASecondSignalWhileEndingIsNoDeath) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        {
            std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = true, .watchOutput = false});
            kill(getpid(), SIGINT);
            if (events->wait(std::chrono::steady_clock::now() + 5s) != watch::Wake::Stop) _exit(11);
            kill(getpid(), SIGTERM);
            kill(getpid(), SIGINT);
        }
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "11: the first signal did not stop the wait";
}

TEST(LinuxEvents, WakesAtTheDeadlineAndNotBefore) {
    std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = false, .watchOutput = false});
    watch::SteadyTime deadline = std::chrono::steady_clock::now() + 30ms;
    watch::Wake wake;
    // Devices may come and go meanwhile on the machine that runs the test.
    while ((wake = events->wait(deadline)) == watch::Wake::Devices) {
    }
    EXPECT_EQ(wake, watch::Wake::Deadline);
    EXPECT_GE(std::chrono::steady_clock::now(), deadline);
}

// In a child whose standard output is a pipe with no reader: what the wait
// answers, and what a write then does.
TEST(LinuxEvents, AReaderThatHasGoneIsAWakeAndAFailedWriteNotADeath) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int pipeEnds[2];
        if (pipe(pipeEnds) != 0 || dup2(pipeEnds[1], STDOUT_FILENO) < 0) _exit(10);
        close(pipeEnds[0]);
        close(pipeEnds[1]);
        std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = true, .watchOutput = true});
        if (events->wait(std::chrono::steady_clock::now() + 5s) != watch::Wake::OutputGone) _exit(11);
        if (write(STDOUT_FILENO, "x\n", 2) != -1 || errno != EPIPE) _exit(12);
        _exit(0);
    }
    int status = 0;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status)) << "ended by signal " << WTERMSIG(status);
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no pipe, 11: the wait missed the reader's going, 12: the write did not fail";
}

// Waits for a child that must end by itself within a few seconds; answers
// its exit status, or -1 after killing one that did not end, or that a signal ended.
int statusOfChild(pid_t child) {
    auto giveUp = std::chrono::steady_clock::now() + 10s;
    int status = 0;
    while (waitpid(child, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > giveUp) {
            kill(child, SIGKILL);
            waitpid(child, &status, 0);
            return -1;
        }
        std::this_thread::sleep_for(10ms);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// In a child started with its standard streams closed: none of the source's
// descriptors land there, and a closed standard output is gone from the start.
TEST(LinuxEvents, ClosedStandardStreamsTakeNoneOfItsDescriptorsAndAClosedOutputIsGone) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        // A network of its own where it may: a line written into a uevent
        // socket goes to the kernel, which passes it on to root's listeners.
        unshare(CLONE_NEWNET);
        for (int fd = 0; fd <= 2; ++fd) close(fd);
        std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = true, .watchOutput = true});
        for (int fd = 0; fd <= 2; ++fd) {
            struct stat status;
            if (fstat(fd, &status) != 0 || !S_ISCHR(status.st_mode)) _exit(10 + fd);
        }
        if (write(STDOUT_FILENO, "x\n", 2) != -1) _exit(13);
        if (events->wait(std::chrono::steady_clock::now() + 5s) != watch::Wake::OutputGone) _exit(14);
        _exit(0);
    }
    EXPECT_EQ(statusOfChild(child), 0)
        << "10 to 12: descriptor 0 to 2 not /dev/null, 13: writing stdout did not fail, 14: the output was not gone";
}

// In a child whose standard output is a full pipe that nobody reads: an
// ending cuts the write short, and the wait after it says stop.
TEST(LinuxEvents, AnEndingAmidAWriteThatBlocksEndsTheWriteAndTheWatch) {
    pid_t child = fork();
    ASSERT_GE(child, 0);
    if (child == 0) {
        int ends[2];
        if (pipe(ends) != 0 || fcntl(ends[1], F_SETPIPE_SZ, 4096) < 0) _exit(10);
        fcntl(ends[1], F_SETFL, O_NONBLOCK);
        char page[4096] = {};
        while (write(ends[1], page, sizeof page) > 0) {
        }
        fcntl(ends[1], F_SETFL, 0);
        if (dup2(ends[1], STDOUT_FILENO) < 0) _exit(10);
        std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = true, .watchOutput = true});
        // Started after the source, so with the endings blocked: the signal goes to the writer.
        std::thread ender([] {
            std::this_thread::sleep_for(200ms);
            kill(getpid(), SIGTERM);
        });
        watch::Written written = watch::writeOutput(*events, [] { return write(STDOUT_FILENO, "x\n", 2) == 2; });
        ender.join();
        if (written != watch::Written::Ended) _exit(11);
        if (events->wait(std::chrono::steady_clock::now() + 5s) != watch::Wake::Stop) _exit(12);
        // Nothing written after it can block either.
        if (write(STDOUT_FILENO, page, sizeof page) != static_cast<ssize_t>(sizeof page)) _exit(13);
        _exit(0);
    }
    EXPECT_EQ(statusOfChild(child), 0)
        << "-1: hung or killed, 10: no full pipe, 11: the write was not ended, 12: the wait did not stop, "
           "13: the output still blocks";
}

// Asks the kernel to announce a device at the watch's first wait, and ends the
// watch once it has scanned after an announcement, or after a few seconds.
class AnnounceOnce final : public watch::EventSource {
public:
    AnnounceOnce(watch::EventSource &events, const int &scans) : events(events), scans(scans) {}

    watch::Wake wait(watch::SteadyTime deadline) override {
        if (!asked) {
            asked = true;
            giveUp = std::chrono::steady_clock::now() + 10s;
            announce();
        }
        if (scansBeforeAnnouncement >= 0 && scans > scansBeforeAnnouncement) return watch::Wake::Stop;
        if (std::chrono::steady_clock::now() >= giveUp) return watch::Wake::Stop;
        watch::Wake wake = events.wait(std::min(deadline, giveUp));
        if (wake == watch::Wake::Devices && scansBeforeAnnouncement < 0) {
            scansBeforeAnnouncement = scans;
            announcedAfter = std::chrono::steady_clock::now() - askedAt;
        }
        return wake;
    }

    int scansBeforeAnnouncement = -1;
    std::string error;
    std::chrono::steady_clock::duration announcedAfter{};

private:
    watch::EventSource &events;
    const int &scans;
    bool asked = false;
    watch::SteadyTime giveUp{}, askedAt{};

    void announce() {
        askedAt = std::chrono::steady_clock::now();
        int fd = open(announcedTty, O_WRONLY | O_CLOEXEC);
        if (fd < 0 || write(fd, "change", 6) != 6) error = std::strerror(errno);
        if (fd >= 0) close(fd);
    }
};

TEST(KernelAnnouncements, AUeventReachesTheWatchAndCausesARescan) {
    if (geteuid() != 0) GTEST_SKIP() << "only root may ask the kernel to announce a device again";
    if (access(announcedTty, W_OK) != 0) GTEST_SKIP() << announcedTty << " cannot be written here";
    std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({.endings = false, .watchOutput = false});
    if (!watch::announces(*events)) GTEST_SKIP() << "no kernel uevent socket here (netlink refused)";

    int scans = 0;
    AnnounceOnce source(*events, scans);
    watch::Settings settings;
    settings.interval = 60s;  // no periodic rescan within the test
    watch::Ending ending = watch::run([&] { ++scans; return std::vector<watch::Port>{}; }, source,
                                      watch::systemClock(), settings, [](const watch::Entry &) { return true; });
    ASSERT_EQ(source.error, "") << "writing " << announcedTty;
    EXPECT_EQ(ending, watch::Ending::Stopped);
    ASSERT_GE(source.scansBeforeAnnouncement, 0) << "no announcement reached the watch within 10 s";
    EXPECT_GT(scans, source.scansBeforeAnnouncement) << "the announcement caused no rescan";
    RecordProperty("announced_after_us",
                   std::to_string(std::chrono::duration_cast<std::chrono::microseconds>(source.announcedAfter).count()));
}

}  // namespace
