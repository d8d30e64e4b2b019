// SPDX-License-Identifier: MIT
// Who holds a device: over a synthetic proc/, and over a proc file system of
// a process namespace the test makes, where its own children alone live.
#include "device_holders.h"
#include "host_tree.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/prctl.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstdio>
#include <functional>

namespace linux_host {
void PrintTo(const DeviceHolder &holder, std::ostream *out) { *out << holder.pid << " " << holder.command; }
}  // namespace linux_host

namespace {

using linux_host::DeviceHolder;
using Holders = std::vector<DeviceHolder>;

struct stat nodeOf(const HostTree &tree, const std::string &name) {
    struct stat node = {};
    if (lstat((tree.root() + name).c_str(), &node) != 0) ADD_FAILURE() << "no node " << name;
    return node;
}

// A file as proc/locks names it: its file system's device, then its inode.
std::string lockedFile(dev_t fileSystem, ino_t inode) {
    char text[64];
    std::snprintf(text, sizeof text, "%02x:%02x:%lu", major(fileSystem), minor(fileSystem),
                  static_cast<unsigned long>(inode));
    return text;
}

std::string lockedFile(const struct stat &node) { return lockedFile(node.st_dev, node.st_ino); }

// dev/<name> as a character device of the memory driver; false where this
// process may not make device nodes.
bool characterNode(HostTree &tree, const std::string &name, unsigned minor) {
    return mknod((tree.root() + "dev/" + name).c_str(), S_IFCHR | 0666, makedev(1, minor)) == 0;
}

TEST(DeviceHolders, AreTheProcessesWithAnOpenFileOrALockOfTheDevice) {
    HostTree tree;
    std::optional<std::string> slave = tree.terminal("ttyUSB0");
    if (!slave || !tree.terminal("ttyUSB1")) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
    tree.rawLink("dev/serial/by-id/usb-FTDI", "../../ttyUSB0");
    tree.rawLink("escape", *slave);  // the same device, but outside the root
    tree.process(4711, "minicom", {"/dev/null", "/dev/ttyUSB0"});
    tree.process(4712, "screen", {"socket:[99]", "pipe:[12]", "/dev/serial/by-id/usb-FTDI"});
    tree.process(4713, "cat", {"/escape", *slave, "dev/ttyUSB0", "/../../dev/ttyUSB0"});
    tree.process(4714, "bash", {"/dev/ttyUSB1"});
    tree.rawLink("proc/self", "4711");
    const struct stat usb0 = nodeOf(tree, "dev/ttyUSB0");
    tree.file("proc/4715/comm", "flock\n");
    tree.file("proc/locks", "1: FLOCK  ADVISORY  WRITE 4715 " + lockedFile(usb0) + " 0 EOF\n" +
                                "1: -> FLOCK  ADVISORY  WRITE 4716 " + lockedFile(usb0) + " 0 EOF\n" +
                                "2: POSIX  ADVISORY  WRITE 4717 00:00:1 0 EOF\n" + "3: garbage\n");
    linux_host::RootFolder root(tree.root());

    EXPECT_EQ(linux_host::deviceHolders(root, usb0), (Holders{{4711, "minicom"}, {4712, "screen"}, {4715, "flock"}}));
    EXPECT_EQ(linux_host::deviceHolders(root, nodeOf(tree, "dev/ttyUSB1")), (Holders{{4714, "bash"}}));
    tree.file("dev/ttyFILE", "");
    EXPECT_EQ(linux_host::deviceHolders(root, nodeOf(tree, "dev/ttyFILE")), Holders{});  // no device, no holders

    std::filesystem::remove_all(tree.root() + "proc");
    EXPECT_EQ(linux_host::deviceHolders(root, usb0), std::nullopt);  // no process list: not known
}

// A lock names its file by file system and inode; an inode number alone is
// any file system's.
TEST(DeviceHolders, ALockOfTheSameInodeOnAnotherFileSystemHoldsNothing) {
    HostTree tree;
    if (!characterNode(tree, "ttyUSB0", 3) || !characterNode(tree, "ttyUSB1", 5))
        GTEST_SKIP() << "making a device node needs root (CAP_MKNOD)";
    const struct stat usb0 = nodeOf(tree, "dev/ttyUSB0"), usb1 = nodeOf(tree, "dev/ttyUSB1");
    const dev_t fs = usb0.st_dev;
    tree.file("proc/locks", "1: FLOCK  ADVISORY  WRITE 4715 " +
                                lockedFile(makedev(major(fs) + 1, minor(fs)), usb0.st_ino) + " 0 EOF\n" +
                                "2: POSIX  ADVISORY  WRITE 4716 " +
                                lockedFile(makedev(major(fs), minor(fs) + 1), usb0.st_ino) + " 0 EOF\n" +
                                "3: FLOCK  ADVISORY  WRITE 4717 " + lockedFile(usb1) + " 0 EOF\n");
    for (int pid : {4715, 4716, 4717}) tree.file("proc/" + std::to_string(pid) + "/comm", "flock\n");
    linux_host::RootFolder root(tree.root());
    EXPECT_EQ(linux_host::deviceHolders(root, std::vector<struct stat>{usb0, usb1}),
              (std::vector<Holders>{{}, {{4717, "flock"}}}));
}

// A process may put newlines in its name: all of it is its command, less
// the newline that ends proc/<pid>/comm.
TEST(DeviceHolders, CommandsKeepTheirNewlines) {
    HostTree tree;
    if (!characterNode(tree, "ttyUSB0", 3)) GTEST_SKIP() << "making a device node needs root (CAP_MKNOD)";
    tree.process(4711, "mini\ncom", {"/dev/ttyUSB0"});
    tree.process(4712, "ends\n", {"/dev/ttyUSB0"});
    tree.process(4713, "\n", {"/dev/ttyUSB0"});
    tree.process(4714, "", {"/dev/ttyUSB0"});
    tree.process(4715, "", {"/dev/ttyUSB0"});
    tree.file("proc/4715/comm", "unended");
    linux_host::RootFolder root(tree.root());
    EXPECT_EQ(linux_host::deviceHolders(root, nodeOf(tree, "dev/ttyUSB0")),
              (Holders{{4711, "mini\ncom"}, {4712, "ends\n"}, {4713, "\n"}, {4714, ""}, {4715, "unended"}}));
}

// Runs `body` as process 1 of a new process namespace, whose proc file system
// is mounted at the tree's proc/; answers its exit status, or -1 where this
// process may not make one.
int inOwnProcesses(HostTree &tree, const std::function<int()> &body) {
    pid_t outer = fork();
    if (outer == 0) {
        if (unshare(CLONE_NEWNS | CLONE_NEWPID) != 0) _exit(100);
        pid_t init = fork();
        if (init == 0) {
            tree.directory("proc");
            if (mount("proc", (tree.root() + "proc").c_str(), "proc", 0, nullptr) != 0) _exit(100);
            _exit(body());
        }
        int status = -1;
        waitpid(init, &status, 0);
        _exit(WIFEXITED(status) ? WEXITSTATUS(status) : 101);
    }
    int status = -1;
    waitpid(outer, &status, 0);
    return WIFEXITED(status) && WEXITSTATUS(status) != 100 ? WEXITSTATUS(status) : -1;
}

// In a process namespace: a child named `command` holds dev/ttyUSB0 open,
// and is to be found through the kernel's own proc/<pid>/fd as its only
// holder, with ttyUSB1 free. Answers 0 when so.
std::function<int()> holdAndFind(HostTree &tree, const std::string &command) {
    return [&tree, command]() -> int {
        int ready[2];
        if (pipe(ready) != 0) return 10;
        pid_t holder = fork();
        if (holder == 0) {
            prctl(PR_SET_NAME, command.c_str());
            int fd = open((tree.root() + "dev/ttyUSB0").c_str(), O_RDWR | O_NOCTTY);
            if (fd < 0 || write(ready[1], "y", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char any;
        if (read(ready[0], &any, 1) != 1) return 11;
        linux_host::RootFolder root(tree.root());
        std::optional<Holders> held = linux_host::deviceHolders(root, nodeOf(tree, "dev/ttyUSB0"));
        std::optional<Holders> free = linux_host::deviceHolders(root, nodeOf(tree, "dev/ttyUSB1"));
        kill(holder, SIGKILL);
        waitpid(holder, nullptr, 0);
        if (held != Holders{{2, command}}) return 12;  // process 1 is this one
        if (free != Holders{}) return 13;
        return 0;
    };
}

TEST(DeviceHolders, AreFoundInAProcFileSystem) {
    HostTree tree;
    if (!tree.terminal("ttyUSB0") || !tree.terminal("ttyUSB1"))
        GTEST_SKIP() << "no terminal can be mounted here (not root?)";
    const int status = inOwnProcesses(tree, holdAndFind(tree, "minicom"));
    if (status < 0) GTEST_SKIP() << "no process namespace can be made here (not root?)";
    EXPECT_EQ(status, 0) << "12: the holder not found alone, 13: a holder of a free terminal";
}

// The kernel gives a name set with newlines as it is, and one more newline.
TEST(DeviceHolders, AreFoundInAProcFileSystemWithTheNewlinesOfTheirNames) {
    HostTree tree;
    if (!tree.terminal("ttyUSB0") || !tree.terminal("ttyUSB1"))
        GTEST_SKIP() << "no terminal can be mounted here (not root?)";
    const int status = inOwnProcesses(tree, holdAndFind(tree, "mini\ncom\n"));
    if (status < 0) GTEST_SKIP() << "no process namespace can be made here (not root?)";
    EXPECT_EQ(status, 0) << "12: the holder not found alone or by another name, 13: a holder of a free terminal";
}

// The program a process runs, by proc/<pid>/exe: its link text in a synthetic
// proc/, less the mark of a file replaced since.
TEST(ProgramOf, IsTheTextOfTheProcessesExeLink) {
    HostTree tree;
    tree.process(700, "ModemManager", {});
    tree.rawLink("proc/700/exe", "/usr/sbin/ModemManager");
    tree.process(701, "ModemManager", {});
    tree.rawLink("proc/701/exe", "/usr/sbin/ModemManager (deleted)");
    tree.process(702, "ModemManager", {});  // no exe: another user's process
    tree.process(703, "ModemManager", {});
    tree.file("proc/703/exe", "/usr/sbin/ModemManager");  // not a link
    linux_host::RootFolder root(tree.root());
    EXPECT_EQ(linux_host::programOf(root, 700), "/usr/sbin/ModemManager");
    EXPECT_EQ(linux_host::programOf(root, 701), "/usr/sbin/ModemManager");
    EXPECT_EQ(linux_host::programOf(root, 702), std::nullopt);
    EXPECT_EQ(linux_host::programOf(root, 703), std::nullopt);
    EXPECT_EQ(linux_host::programOf(root, 704), std::nullopt);
}

// In the kernel's proc/, a process that names itself ModemManager still
// runs the program it was started from.
TEST(ExecutableOf, IsNotTheNameAProcessGivesItself) {
    HostTree tree;
    char self[4096];
    const ssize_t length = readlink("/proc/self/exe", self, sizeof self);
    ASSERT_GT(length, 0);
    const std::string program(self, static_cast<size_t>(length));
    const int status = inOwnProcesses(tree, [&tree, &program]() -> int {
        int ready[2];
        if (pipe(ready) != 0) return 10;
        pid_t named = fork();
        if (named == 0) {
            prctl(PR_SET_NAME, "ModemManager");
            if (write(ready[1], "y", 1) != 1) _exit(1);
            pause();
            _exit(0);
        }
        char any;
        if (read(ready[0], &any, 1) != 1) return 11;
        linux_host::RootFolder root(tree.root());
        const std::string executable = linux_host::programOf(root, named).value_or("");
        kill(named, SIGKILL);
        waitpid(named, nullptr, 0);
        return executable == program ? 0 : 12;
    });
    if (status < 0) GTEST_SKIP() << "no process namespace can be made here (not root?)";
    EXPECT_EQ(status, 0) << "12: the program is not the one the process was started from";
}

}  // namespace
