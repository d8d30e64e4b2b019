// SPDX-License-Identifier: MIT
// Each read of a synthetic tree made to fail part way, one at a time, as a
// disk or a driver's attribute can (EIO): the file opened, its read refused;
// a folder opened, its listing refused; a link found, its reading refused.
// A scan or search then fails and names the path, or gives the whole answer
// where it has another way to it; it never answers as if the fact were absent. The refusals come from this program's own read,
// getdents64, readdir and readlinkat, which stand before the C library's.
#include "host_tree.h"
#include "kernel_modules.h"
#include "linux_port_source.h"
#include "missing_devices.h"
#include "missing_report.h"
#include "port_report.h"

#include <dirent.h>
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cctype>
#include <cerrno>
#include <mutex>
#include <set>
#include <string>
#include <vector>

namespace {

// Set only between scans, so the scan's threads read them unlocked.
std::string treeRoot;  // paths below it are watched
std::string refused;   // the one path whose reading fails
std::atomic<bool> watching{false};
std::mutex seenMutex;
std::set<std::string> seen;  // what a scan read, below the root, relative to it

std::string pathOfFd(int fd) {
    char link[64];
    std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
    char target[4096];
    const int saved = errno;
    ssize_t n = readlink(link, target, sizeof target);
    errno = saved;
    return n > 0 ? std::string(target, static_cast<size_t>(n)) : std::string();
}

// Whether this read of path fails; where none is refused, a path below the
// tree is noted as read.
bool refuses(const std::string &path) {
    if (!watching || treeRoot.empty() || !path.starts_with(treeRoot)) return false;
    const std::string relative = path.substr(treeRoot.size());
    if (!refused.empty()) return relative == refused;
    std::lock_guard<std::mutex> lock(seenMutex);
    seen.insert(relative);
    return false;
}

// Whether the file at fd, or the path below its folder, is refused, with
// errno set to EIO where it is.
bool refusedAt(int fd, const char *below = nullptr) {
    if (!watching) return false;
    std::string path = below && below[0] == '/' ? std::string(below) : pathOfFd(fd);
    if (below && below[0] != '/' && below[0] != '\0') path += "/" + std::string(below);
    if (!refuses(path)) return false;
    errno = EIO;
    return true;
}

template <typename Function> Function *next(const char *name) {
    return reinterpret_cast<Function *>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" ssize_t read(int fd, void *buffer, size_t size) {
    static auto *real = next<ssize_t(int, void *, size_t)>("read");
    return refusedAt(fd) ? -1 : real(fd, buffer, size);
}

extern "C" ssize_t getdents64(int fd, void *buffer, size_t size) {
    static auto *real = next<ssize_t(int, void *, size_t)>("getdents64");
    return refusedAt(fd) ? -1 : real(fd, buffer, size);
}

extern "C" dirent *readdir(DIR *dir) {
    static auto *real = next<dirent *(DIR *)>("readdir");
    return refusedAt(dirfd(dir)) ? nullptr : real(dir);
}

extern "C" ssize_t readlinkat(int dirFd, const char *path, char *buffer, size_t size) {
    static auto *real = next<ssize_t(int, const char *, char *, size_t)>("readlinkat");
    return refusedAt(dirFd, path) ? -1 : real(dirFd, path, buffer, size);
}

namespace {

// Runs one reading with path refused, or with nothing refused and what it
// reads noted.
template <typename Reading> auto readRefusing(const HostTree &tree, const std::string &path, Reading reading) {
    treeRoot = std::filesystem::canonical(tree.root()).string() + "/";
    refused = path;
    watching = true;
    auto result = reading();
    watching = false;
    return result;
}

std::vector<std::string> readPaths() {
    std::lock_guard<std::mutex> lock(seenMutex);
    std::vector<std::string> paths(seen.begin(), seen.end());
    seen.clear();
    return paths;
}

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

// Whether a failure names the refused path: itself, or a path through it
// (where the link it is was read on the way to a file below).
bool names(const std::string &failure, const std::string &path) {
    const std::string name = path.substr(path.rfind('/') + 1);
    return failure.ends_with(": Input/output error") &&
           (failure.find("/" + name + "/") != std::string::npos || failure.find("/" + name + ":") != std::string::npos ||
            failure.starts_with(name + ":"));
}

TEST(FailingReads, EachFailedReadOfAPortFailsTheScanOrChangesNothing) {
    HostTree tree;
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    tree.file(usbBus + "/1-1/idVendor", "0403\n");
    tree.file(usbBus + "/1-1/idProduct", "6001\n");
    tree.file(usbBus + "/1-1/serial", "A10K\n");
    tree.file("sys/module/ftdi_sio/version", "1.6.0\n");
    tree.acmBoard(usbBus + "/1-2", "ttyACM0", "Pico");
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    tree.file("sys/devices/pnp0/00:04/id", "PNP0501\n");
    tree.console("tty0");
    tree.rfcomm("rfcomm0");
    tree.serialLink("by-id", "usb-FTDI_FT232R_USB_UART_A10K-if00-port0", "ttyUSB0");
    linux_host::LinuxPortSource source(tree.root());
    const ScanRequest request{.identity = true, .drivers = true};
    const PortScan whole = readRefusing(tree, "", [&] { return source.scan(request); });
    ASSERT_EQ(whole.failure, std::nullopt);
    ASSERT_EQ(whole.records.size(), 4u);
    const std::vector<std::string> paths = readPaths();
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const PortScan scan = readRefusing(tree, path, [&] { return source.scan(request); });
        if (scan.failure) {
            EXPECT_TRUE(names(*scan.failure, path)) << *scan.failure;
        } else {
            EXPECT_EQ(reportLines(scan, true), reportLines(whole, true));
            EXPECT_EQ(scan.names, whole.names);
            EXPECT_EQ(scan.drivers, whole.drivers);
        }
    }
}

TEST(FailingReads, EachFailedReadOfADeviceFailsTheSearchOrChangesNothing) {
    HostTree tree;
    const std::string release = "6.1.0-28-amd64";
    tree.file("proc/sys/kernel/osrelease", release + "\n");
    tree.file("proc/modules", "usbserial 65536 0 - Live 0x0000000000000000\n");
    writeModuleIndex(tree, release,
                     {{"kernel/drivers/usb/serial/usbserial.ko", {}, {}, {"usb_serial_register_drivers"}},
                      {"kernel/drivers/usb/serial/ch341.ko", {"usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in*"},
                       {"usb_serial_register_drivers"}},
                      {"kernel/drivers/usb/serial/cp210x.ko", {"usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in*"},
                       {"usb_serial_register_drivers"}}});
    // A CH340 no driver took, a CP2102 another driver holds, a PL2303
    // brltty holds through usbfs, and an FTDI adapter with its port.
    tree.usbDevice(usbBus + "/1-1", "1a86", "7523", "ff", 5);
    tree.file(usbBus + "/1-1/product", "USB Serial\n");
    tree.usbInterface(usbBus + "/1-1", 0, "ff", "01", "02");
    tree.usbDevice(usbBus + "/1-2", "10c4", "ea60", "00", 6);
    tree.usbInterface(usbBus + "/1-2", 0, "ff", "00", "00", "vendor_tool");
    tree.usbDevice(usbBus + "/1-3", "0403", "6001");
    const std::string ftdi = tree.usbInterface(usbBus + "/1-3", 0, "ff", "ff", "ff", "ftdi_sio");
    tree.device(ftdi + "/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.tty(ftdi + "/ttyUSB0/tty/ttyUSB0", ftdi + "/ttyUSB0");
    tree.usbDevice(usbBus + "/1-4", "067b", "2303", "00", 7);
    tree.usbInterface(usbBus + "/1-4", 0, "ff", "00", "00", "usbfs");
    tree.directory("dev/bus/usb/001");
    const bool node = mknod((tree.root() + "dev/bus/usb/001/007").c_str(), S_IFCHR | 0664, makedev(189, 6)) == 0;
    tree.process(4711, "brltty", {"/dev/bus/usb/001/007"});
    tree.rawLink("proc/4711/exe", "/usr/bin/brltty");
    linux_host::RootFolder root(tree.root());
    const MissingSearch whole = readRefusing(tree, "", [&] { return linux_host::findMissingDevices(root); });
    ASSERT_EQ(whole.failure, std::nullopt);
    ASSERT_EQ(whole.devices.size(), 3u);
    EXPECT_EQ(whole.devices[0].reason, MissingReason::ModuleNotLoaded);
    EXPECT_EQ(whole.devices[1].reason, MissingReason::OtherDriver);
    EXPECT_EQ(whole.devices[2].reason, MissingReason::Claimed);
    if (node) {
        EXPECT_EQ(whole.devices[2].holders.size(), 1u);
    }
    const std::vector<std::string> paths = readPaths();
    ASSERT_GT(paths.size(), 20u);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const MissingSearch search = readRefusing(tree, path, [&] { return linux_host::findMissingDevices(root); });
        if (!search.failure) {
            EXPECT_EQ(missingLines(search.devices), missingLines(whole.devices));
            continue;
        }
        // The processes' files are read as one, whose failure may name proc.
        const bool processes = path == "proc" || (path.starts_with("proc/") && std::isdigit(path[5]));
        EXPECT_TRUE(names(*search.failure, path) || (processes && *search.failure == "proc: Input/output error"))
            << *search.failure;
    }
}

// Who holds a port is read from every process's files: where that fails,
// a status is unknown, never free.
TEST(FailingReads, AStatusWhoseHoldersCannotBeReadIsUnknown) {
    HostTree tree;
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB1", "FT232R USB UART");
    for (const char *name : {"ttyUSB0", "ttyUSB1"})
        if (!tree.terminal(name)) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
    tree.process(4711, "minicom", {"/dev/null", "/dev/ttyUSB1"});
    tree.rawLink("proc/4711/exe", "/usr/bin/minicom");
    tree.process(4712, "bash", {"/dev/null"});
    linux_host::LinuxPortSource source(tree.root());
    const std::vector<std::string> nodes{"/dev/ttyUSB0", "/dev/ttyUSB1"};
    const std::vector<PortStatus> whole = readRefusing(tree, "", [&] { return source.statuses(nodes, {}, nullptr); });
    ASSERT_EQ(whole, (std::vector<PortStatus>{{PortState::Free, {}, {}},
                                              {PortState::Busy, {{4711, "minicom", "/usr/bin/minicom"}}, {}}}));
    const std::vector<std::string> paths = readPaths();
    ASSERT_GE(paths.size(), 5u);
    for (const std::string &path : paths) {
        SCOPED_TRACE(path);
        const std::vector<PortStatus> statuses =
            readRefusing(tree, path, [&] { return source.statuses(nodes, {}, nullptr); });
        EXPECT_EQ(statuses, (std::vector<PortStatus>{{}, {}}));
    }
}

}  // namespace
