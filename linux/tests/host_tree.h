// SPDX-License-Identifier: MIT
// Small synthetic sysfs and /dev trees in a temporary folder, laid out as
// Linux lays out its ttys, for the Linux host to read.
#pragma once

#include <fcntl.h>
#include <sched.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

// Whether this process has mount points of its own, which go with it: made
// once, where the process may mount (as root).
inline bool ownMounts() {
    static const bool own =
        unshare(CLONE_NEWNS) == 0 && mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) == 0;
    return own;
}

class HostTree {
public:
    HostTree() {
        ownMounts();  // first: a folder opened before would not see the tree's mounts
        std::string pattern = (std::filesystem::temp_directory_path() / "vestrel-host-XXXXXX").string();
        if (!mkdtemp(pattern.data())) throw std::runtime_error("no temporary folder");
        rootDir = pattern + "/";
        directory("sys/class/tty");
        directory("dev");
    }
    // A tree in a folder that holds more, such as an unpacked kernel package:
    // its sys, dev and proc are made anew, and only they go when it ends.
    explicit HostTree(const std::string &folder) : rootDir(folder + "/"), adopted(true) {
        ownMounts();
        for (const char *part : ownParts) std::filesystem::remove_all(rootDir + part);
        directory("sys/class/tty");
        directory("dev");
    }
    ~HostTree() {
        for (auto it = mounts.rbegin(); it != mounts.rend(); ++it) umount2(it->c_str(), MNT_DETACH);
        for (int fd : masters) close(fd);
        if (keep) return;
        std::error_code ignored;
        if (adopted)
            for (const char *part : ownParts) std::filesystem::remove_all(rootDir + part, ignored);
        else
            std::filesystem::remove_all(rootDir, ignored);
    }
    HostTree(const HostTree &) = delete;
    HostTree &operator=(const HostTree &) = delete;

    const std::string &root() const { return rootDir; }
    bool keep = false;  // leave the tree behind, for a measurement to read

    // Paths are relative to the root; parents are made as needed.
    void directory(const std::string &path) { std::filesystem::create_directories(rootDir + path); }
    void file(const std::string &path, const std::string &text) {
        directory(parentOf(path));
        std::ofstream(rootDir + path, std::ios::binary) << text;
    }
    void fifo(const std::string &path) {
        directory(parentOf(path));
        if (mkfifo((rootDir + path).c_str(), 0600) != 0) throw std::runtime_error("no fifo " + path);
    }
    // A relative link at path to target, as sysfs makes its links; one that
    // exists is left as it is, so devices may be declared twice.
    void link(const std::string &path, const std::string &target) {
        directory(parentOf(path));
        if (std::filesystem::is_symlink(rootDir + path)) return;
        std::filesystem::create_symlink(
            std::filesystem::path(target).lexically_relative(std::filesystem::path(path).parent_path()),
            rootDir + path);
    }
    // A link whose text is given as is, such as one that leads nowhere.
    void rawLink(const std::string &path, const std::string &text) {
        directory(parentOf(path));
        std::filesystem::create_symlink(text, rootDir + path);
    }

    // dev/<name> as a character device that opens as a terminal: the slave
    // side of a new pseudo-terminal, mounted over the node; the tree keeps the
    // master. The slave's path, or nothing where this process may not mount.
    std::optional<std::string> terminal(const std::string &name) {
        if (!ownMounts()) return std::nullopt;
        int master = posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (master < 0) return std::nullopt;
        masters.push_back(master);
        if (grantpt(master) != 0 || unlockpt(master) != 0) return std::nullopt;
        const std::string slave = ptsname(master), node = rootDir + "dev/" + name;
        if (!std::filesystem::exists(node)) file("dev/" + name, "");
        if (mount(slave.c_str(), node.c_str(), nullptr, MS_BIND, nullptr) != 0) return std::nullopt;
        mounts.push_back(node);
        return slave;
    }

    // proc/<pid> of a process with the given files open, each named as the
    // process sees it ("/dev/ttyUSB0"), and its command.
    void process(int pid, const std::string &command, const std::vector<std::string> &openFiles) {
        const std::string dir = "proc/" + std::to_string(pid);
        file(dir + "/comm", command + "\n");
        directory(dir + "/fd");
        for (size_t fd = 0; fd < openFiles.size(); ++fd) rawLink(dir + "/fd/" + std::to_string(fd), openFiles[fd]);
    }

    // A device directory on a bus, bound to a driver when one is named.
    void device(const std::string &dir, const std::string &bus, const std::string &driver = "") {
        directory(dir);
        link(dir + "/subsystem", "sys/bus/" + bus);
        if (!driver.empty()) link(dir + "/driver", "sys/bus/" + bus + "/drivers/" + driver);
    }

    // A tty: its class entry leads to ttyDir (whose last part is its name);
    // deviceDir, when given, is where its device link leads; dev/<name> is a
    // plain file, a node that is there but no device (terminal() makes one).
    void tty(const std::string &ttyDir, const std::string &deviceDir = "") {
        const std::string name = ttyDir.substr(ttyDir.rfind('/') + 1);
        directory(ttyDir);
        link("sys/class/tty/" + name, ttyDir);
        if (!deviceDir.empty()) link(ttyDir + "/device", deviceDir);
        file("dev/" + name, "");
    }

    // An FTDI-style adapter: the tty below a usb-serial port device below the
    // interface, the product string on the USB device.
    void usbSerialAdapter(const std::string &usbDevice, const std::string &name,
                          const std::optional<std::string> &product, const std::string &driver = "ftdi_sio") {
        device(usbDevice, "usb", "usb");
        if (product) file(usbDevice + "/product", *product + "\n");
        const std::string interface = usbDevice + "/" + baseName(usbDevice) + ":1.0";
        device(interface, "usb", driver);
        device(interface + "/" + name, "usb-serial", driver);
        tty(interface + "/" + name + "/tty/" + name, interface + "/" + name);
    }

    // A CDC-ACM board: the tty right on the interface.
    void acmBoard(const std::string &usbDevice, const std::string &name, const std::optional<std::string> &product) {
        device(usbDevice, "usb", "usb");
        if (product) file(usbDevice + "/product", *product + "\n");
        const std::string interface = usbDevice + "/" + baseName(usbDevice) + ":1.0";
        device(interface, "usb", "cdc_acm");
        tty(interface + "/tty/" + name, interface);
    }

    // A UART as current kernels lay it out: hardware, serial-base controller
    // "<hw>:0", port "<hw>:0.<line>", then the tty. type is what "type" reads.
    void uart(const std::string &hardware, const std::string &bus, const std::string &driver,
              const std::string &name, const std::string &type, int line = 0) {
        device(hardware, bus, driver);
        const std::string hw = baseName(hardware);
        const std::string port = hardware + "/" + hw + ":0/" + hw + ":0." + std::to_string(line);
        device(parentOf(port), "serial-base", "ctrl");
        device(port, "serial-base", "port");
        tty(port + "/tty/" + name, port);
        file(port + "/tty/" + name + "/type", type);
    }

    // A UART as older kernels lay it out: the device link leads to the hardware.
    void directUart(const std::string &hardware, const std::string &bus, const std::string &driver,
                    const std::string &name, const std::string &type) {
        device(hardware, bus, driver);
        tty(hardware + "/tty/" + name, hardware);
        file(hardware + "/tty/" + name + "/type", type);
    }

    // A virtual console: no device link.
    void console(const std::string &name) { tty("sys/devices/virtual/tty/" + name); }

    // A Bluetooth RFCOMM link that is not connected: filed as virtual, as a console is.
    void rfcomm(const std::string &name) { tty("sys/devices/virtual/tty/" + name); }

    // dev/serial/<folder>/<name> leading to dev/<node>, as udev makes its stable
    // names: folder is "by-id" or "by-path".
    void serialLink(const std::string &folder, const std::string &name, const std::string &node) {
        rawLink("dev/serial/" + folder + "/" + name, "../../" + node);
    }

    // A USB device at dir, named as its last component ("1-1.2"), listed in
    // sys/bus/usb/devices: ids and classes in hex as sysfs writes them,
    // authorized and configured, its bus number taken from its name.
    void usbDevice(const std::string &dir, const std::string &vendor, const std::string &product,
                   const std::string &deviceClass = "00", int devnum = 2) {
        const std::string name = baseName(dir);
        device(dir, "usb", "usb");
        link("sys/bus/usb/devices/" + name, dir);
        file(dir + "/idVendor", vendor + "\n");
        file(dir + "/idProduct", product + "\n");
        file(dir + "/bcdDevice", "0264\n");
        file(dir + "/bDeviceClass", deviceClass + "\n");
        file(dir + "/bDeviceSubClass", "00\n");
        file(dir + "/bDeviceProtocol", "00\n");
        file(dir + "/authorized", "1\n");
        file(dir + "/bConfigurationValue", "1\n");
        file(dir + "/busnum", std::to_string(std::stoi(name.substr(0, name.find('-')))) + "\n");
        file(dir + "/devnum", std::to_string(devnum) + "\n");
    }

    // Interface `number` of configuration 1 of a device usbDevice made, with
    // its classes and the modalias the kernel writes, bound to driver when one
    // is named (and listed in the driver's folder); its folder.
    std::string usbInterface(const std::string &usbDevice, int number, const std::string &interfaceClass,
                             const std::string &subClass = "00", const std::string &protocol = "00",
                             const std::string &driver = "") {
        const std::string name = baseName(usbDevice) + ":1." + std::to_string(number);
        const std::string dir = usbDevice + "/" + name;
        device(dir, "usb", driver);
        link("sys/bus/usb/devices/" + name, dir);
        if (!driver.empty()) link("sys/bus/usb/drivers/" + driver + "/" + name, dir);  // as the driver lists it
        char numberText[8];
        std::snprintf(numberText, sizeof numberText, "%02X", number);
        file(dir + "/bInterfaceClass", interfaceClass + "\n");
        file(dir + "/bInterfaceSubClass", subClass + "\n");
        file(dir + "/bInterfaceProtocol", protocol + "\n");
        file(dir + "/bInterfaceNumber", std::string(numberText) + "\n");
        auto of = [&](const std::string &attribute) { return upper(firstLine(usbDevice + "/" + attribute)); };
        file(dir + "/modalias", "usb:v" + of("idVendor") + "p" + of("idProduct") + "d" + of("bcdDevice") + "dc" +
                                    of("bDeviceClass") + "dsc" + of("bDeviceSubClass") + "dp" + of("bDeviceProtocol") +
                                    "ic" + upper(interfaceClass) + "isc" + upper(subClass) + "ip" + upper(protocol) +
                                    "in" + numberText + "\n");
        return dir;
    }

    // The first line of a file of the tree, without its newline.
    std::string firstLine(const std::string &path) const {
        std::string line;
        std::ifstream in(rootDir + path, std::ios::binary);
        std::getline(in, line);
        return line;
    }

    static std::string upper(std::string text) {
        for (char &c : text)
            if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
        return text;
    }

    static std::string baseName(const std::string &path) { return path.substr(path.rfind('/') + 1); }
    static std::string parentOf(const std::string &path) {
        size_t cut = path.rfind('/');
        return cut == std::string::npos ? std::string() : path.substr(0, cut);
    }

private:
    static constexpr const char *ownParts[] = {"sys", "dev", "proc"};
    std::string rootDir;
    bool adopted = false;
    std::vector<int> masters;
    std::vector<std::string> mounts;
};
