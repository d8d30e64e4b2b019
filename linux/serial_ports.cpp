// SPDX-License-Identifier: MIT
// The serial ports of a Linux host, found in sysfs.
//
// Every tty has an entry in /sys/class/tty; only those with hardware behind
// them have a "device" link, and only the USB ones sit below a USB interface.
// A walk lists the ttys without hardware once, in devices/virtual/tty, which
// costs their entries no call of their own, and costs a few calls a port: the
// hardware's ancestors come from the link texts, not from lookups. Bluetooth
// RFCOMM links are told by name alone, at no call. Every path is opened below
// the root folder.
#include "serial_ports.h"

#include "ascii.h"
#include "sysfs_attribute.h"
#include "usb_devices.h"
#include "utf8.h"

#include <linux/serial_core.h>  // the UART types that "type" reports

#include <dirent.h>
#include <fcntl.h>
#include <sched.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <charconv>
#include <cstring>
#include <mutex>
#include <system_error>
#include <thread>
#include <unordered_map>

namespace linux_host {

namespace {

const char classDir[] = "sys/class/tty";
const char virtualDevices[] = "sys/devices/virtual/";
// Where the kernel files the ttys without hardware: the names there are
// class entries that lead there. Where it cannot be listed, each entry's
// link tells.
const char virtualTtys[] = "sys/devices/virtual/tty";
const char serialLinks[] = "dev/serial";  // udev's stable names: by-id/ and by-path/

std::string_view baseName(std::string_view path) { return path.substr(path.rfind('/') + 1); }

std::string parentOf(std::string_view path) {
    size_t cut = path.rfind('/');
    return std::string(cut == std::string_view::npos ? std::string_view() : path.substr(0, cut));
}

// A link target found in dir, resolved by text to a root-relative path. sysfs
// links are relative and lead through real directories only, so this is the
// path the kernel would reach; ".." stops at the root.
std::string resolve(std::string_view dir, std::string_view target) {
    std::string path;
    path.reserve(dir.size() + target.size());
    auto add = [&path](std::string_view rest) {
        while (!rest.empty()) {
            size_t cut = rest.find('/');
            std::string_view part = rest.substr(0, cut);
            rest = cut == std::string_view::npos ? std::string_view() : rest.substr(cut + 1);
            if (part.empty() || part == ".") continue;
            if (part == "..") {
                size_t last = path.rfind('/');
                path.resize(last == std::string::npos ? 0 : last);
            } else {
                if (!path.empty()) path += '/';
                path += part;
            }
        }
    };
    if (!target.starts_with('/')) add(dir);
    add(target);
    return path;
}

// The ports' attributes are read where the folders' links lead, a link in an
// attribute's own place followed too.
std::optional<unsigned> readNumber(const KeptFolders &folders, const std::string &path) {
    std::optional<std::string> text = readAttribute(folders, path, AttributeLink::Followed);
    if (!text) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// What the 8250 family calls its chips; other UART types are better named by their driver.
const char *uartName(unsigned type) {
    switch (type) {
    case PORT_8250: return "8250";
    case PORT_16450: return "16450";
    case PORT_16550: return "16550";
    case PORT_16550A: return "16550A";
    case PORT_CIRRUS: return "Cirrus";
    case PORT_16650: return "ST16650";
    case PORT_16650V2: return "ST16650V2";
    case PORT_16750: return "TI16750";
    case PORT_STARTECH: return "Startech";
    case PORT_16C950: return "16C950/954";
    case PORT_16654: return "ST16654";
    case PORT_16850: return "XR16850";
    case PORT_RSA: return "RSA";
    case PORT_NS16550A: return "NS16550A";
    case PORT_XSCALE: return "XScale";
    case PORT_XR17D15X: return "XR17D15X";
    case PORT_XR17V35X: return "XR17V35X";
    default: return nullptr;
    }
}

// "98:d3:31:fc:12:34" of an attribute that holds six hex pairs, in lower
// case; nothing for any other text, and for the all-zero address of a link
// that waits to be called.
std::optional<std::string> bluetoothAddress(const std::optional<std::string> &text) {
    if (!text || text->size() != 17 || *text == "00:00:00:00:00:00") return std::nullopt;
    for (size_t i = 0; i < 17; ++i)
        if (i % 3 == 2 ? (*text)[i] != ':' : !hexValue(text->substr(i, 1), 1)) return std::nullopt;
    return asciiLowered(*text);
}

// The RFCOMM layer names its ttys "rfcomm" and a number. It files one that is
// not connected below devices/virtual, with no device link, and a connected
// one below its Bluetooth connection: the name tells both alike.
bool isRfcommName(std::string_view name) { return name.starts_with("rfcomm") && isDecimalNumber(name.substr(6)); }

// The USB interface that deviceDir is or lies below, such as
// ".../1-1.2/1-1.2:1.0" for ".../1-1.2/1-1.2:1.0/ttyUSB0"; empty when none.
// An interface is named after its device, a colon, configuration.interface.
std::string usbInterfaceOf(std::string_view deviceDir) {
    for (std::string_view path = deviceDir; !path.empty();) {
        std::string parent = parentOf(path);
        std::string_view name = baseName(path), device = baseName(parent);
        if (!device.empty() && deviceOfInterface(name) == device) return std::string(path);
        path = path.substr(0, parent.size());
    }
    return {};
}

// The vendor and product ids of a USB device's uevent, "PRODUCT=403/6001/600"
// (hex without leading zeros, then the release); nothing unless both are
// 1 to 4 hex digits and nothing else.
std::optional<std::pair<int32_t, int32_t>> idsOfUevent(const std::optional<std::string> &uevent) {
    if (!uevent) return std::nullopt;
    std::string_view text = *uevent;
    size_t at = text.starts_with("PRODUCT=") ? 0 : text.find("\nPRODUCT=");
    if (at == std::string_view::npos) return std::nullopt;
    text.remove_prefix(at + (text[at] == '\n' ? 1 : 0) + 8);
    text = text.substr(0, text.find('\n'));
    int32_t ids[2];
    for (int32_t &id : ids) {
        size_t slash = text.find('/');
        std::optional<uint32_t> value = hexValue(text.substr(0, slash), 4);
        if (!value) return std::nullopt;
        id = static_cast<int32_t>(*value);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash + 1);
    }
    return std::make_pair(ids[0], ids[1]);
}

// An id attribute, "0403": exactly 4 hex digits, else unknown.
int32_t idAttribute(const std::optional<std::string> &text) {
    std::optional<uint32_t> value = text && text->size() == 4 ? hexValue(*text, 4) : std::nullopt;
    return value ? static_cast<int32_t>(*value) : -1;
}

// Text into a record's field as it stands, cut to fit, never inside a character.
void copyField(char (&field)[128], std::string_view text) {
    text = utf8Prefix(text.substr(0, text.find('\0')), sizeof field - 1);
    text.copy(field, text.size());
    field[text.size()] = '\0';
}

// A port of that tty name, of no kind told yet and with nothing known.
SerialPort namedPort(const std::string &name) {
    SerialPort port;
    port.name = name;
    port.node = "/dev/" + name;
    return port;
}

// The identity of a USB port as sysfs holds it, of its interface and its
// device; the product string where it was read already.
void readUsbIdentity(KeptFolders &folders, const std::string &interfaceDir, const std::optional<std::string> &product,
                     ComIdentity &identity) {
    // The kernel names an interface after its device, configuration and
    // bInterfaceNumber, "1-1.2:1.0" for interface 0: the name tells both its
    // number and its place on the bus without reading an attribute.
    const std::string_view name = baseName(interfaceDir);
    unsigned number = 0;
    const std::string_view numberText = name.substr(name.rfind('.') + 1);
    if (numberText.size() <= 3 &&
        std::from_chars(numberText.data(), numberText.data() + numberText.size(), number).ec == std::errc() &&
        number < 256)
        identity.nInterfaceNumber = static_cast<int32_t>(number);
    copyField(identity.szLocation, name);

    // The interface's parent is its USB device. Its uevent holds both ids in
    // one read; a tree without it, or a uevent that garbles them, has them as
    // attributes.
    const std::string deviceDir = parentOf(interfaceDir);
    folders.keepOpen(parentOf(deviceDir));  // the hub, which serves its other ports too
    if (auto ids = idsOfUevent(
            readAttribute(folders, deviceDir + "/uevent", AttributeLink::Followed, AttributePart::Whole))) {
        identity.nVendorId = ids->first;
        identity.nProductId = ids->second;
    } else {
        identity.nVendorId = idAttribute(readAttribute(folders, deviceDir + "/idVendor", AttributeLink::Followed));
        identity.nProductId = idAttribute(readAttribute(folders, deviceDir + "/idProduct", AttributeLink::Followed));
        if (identity.nVendorId < 0 || identity.nProductId < 0) identity.nVendorId = identity.nProductId = -1;
    }
    // Whatever the serial holds, '&', '\\' and spaces included, is the serial.
    if (std::optional<std::string> serial = readAttribute(folders, deviceDir + "/serial", AttributeLink::Followed))
        copyField(identity.szSerialNumber, *serial);
    if (std::optional<std::string> maker = readAttribute(folders, deviceDir + "/manufacturer", AttributeLink::Followed))
        copyField(identity.szManufacturer, *maker);
    if (std::optional<std::string> name =
            product ? product : readAttribute(folders, deviceDir + "/product", AttributeLink::Followed))
        copyField(identity.szProduct, *name);
}

// The drivers met in a reading, by their folder: the many ports of one
// driver have its module read once. Shared by the threads of the reading.
class DriversRead {
public:
    // The driver and module version of the driver folder, read by read() the first time.
    template <typename Read> PortDriver of(const std::string &driverPath, Read read) {
        {
            std::lock_guard<std::mutex> lock(mutex);
            if (auto known = drivers.find(driverPath); known != drivers.end()) return known->second;
        }
        PortDriver driver = read();
        std::lock_guard<std::mutex> lock(mutex);
        return drivers.emplace(driverPath, std::move(driver)).first->second;
    }

private:
    std::mutex mutex;
    std::unordered_map<std::string, PortDriver> drivers;
};

// The kernel driver bound to a port's device, and its module's version where
// the kernel tells one: sys/module/<module>/version, which few drivers set,
// else the srcversion of a module that was loaded. A device without a driver
// link has no driver.
void readDriver(KeptFolders &folders, DriversRead &known, const std::string &driverDir, PortDriver &driver) {
    std::optional<std::string> link = folders.readLink(driverDir + "/driver");
    if (!link) return;
    const std::string driverPath = resolve(driverDir, *link);
    const std::string_view name = baseName(driverPath);
    if (name.empty()) return;
    driver = known.of(driverPath, [&] {
        PortDriver read;
        read.driver = validUtf8(name);
        // A driver's folder links its module's, of a loaded module or of a built-in one.
        std::optional<std::string> moduleLink = folders.readLink(driverPath + "/module");
        const std::string module(moduleLink ? baseName(*moduleLink) : name);
        if (module.empty() || module == "." || module == "..") return read;
        const std::string moduleDir = "sys/module/" + module;
        std::optional<std::string> version = readAttribute(folders, moduleDir + "/version", AttributeLink::Followed);
        if (!version || version->empty())
            version = readAttribute(folders, moduleDir + "/srcversion", AttributeLink::Followed);
        if (version && !version->empty()) read.version = validUtf8(*version);
        return read;
    });
}

// The interface's own string, "UART Port", where it has one.
std::optional<std::string> interfaceName(KeptFolders &folders, const std::string &interfaceDir) {
    std::optional<std::string> text = readAttribute(folders, interfaceDir + "/interface", AttributeLink::Followed);
    if (text) text->resize(std::min(text->size(), text->find('\0')));
    if (!text || text->empty()) return std::nullopt;
    return validUtf8(*text);
}

// The tty folder of a /sys/class/tty entry, or nothing for a tty without
// hardware. An entry that is a directory, not a link, is itself the tty's
// folder. The kernel keeps devices without hardware (consoles,
// pseudo-terminals) below devices/virtual: the entry's link text tells them
// at once.
std::optional<std::string> ttyFolderWithHardware(const KeptFolders &folders, int classFd, const std::string &name) {
    std::optional<std::string> link = linkText(classFd, name);
    if (!link) folders.noteFailure(errno, std::string(classDir) + "/" + name);
    std::string ttyDir = resolve(classDir, link.value_or(name));
    if (ttyDir.starts_with(virtualDevices)) return std::nullopt;
    return ttyDir;
}

class PortReader {
public:
    PortReader(KeptFolders &folders, DriversRead &drivers) : folders(folders), drivers(drivers) {}

    // The port behind class entry `name`, whose tty folder is ttyDir
    // (ttyFolderWithHardware), or nothing when there is no hardware. With
    // details, its identity and names as well, while its folders are near.
    std::optional<SerialPort> read(const std::string &name, const std::string &ttyDir, PortDetails details) {
        // The 8250 driver registers ttyS placeholders for ports it did not find,
        // with UART type 0 (unknown); they are many, so they are told apart first.
        const std::string entry = std::string(classDir) + "/" + name;
        std::optional<unsigned> type;
        const bool uart8250 = name.starts_with("ttyS");
        if (uart8250 && (type = readNumber(folders, entry + "/type")) == 0) return std::nullopt;

        // A USB port's files lie below its hub, as do those of the hub's other
        // ports: walked to once, the hub serves them all.
        if (std::string usbInterface = usbInterfaceOf(ttyDir); !usbInterface.empty())
            folders.keepOpen(parentOf(parentOf(usbInterface)));

        // A tty outside devices/virtual without a device link has no hardware either.
        std::optional<std::string> deviceLink = folders.readLink(ttyDir + "/device");
        if (!deviceLink) return std::nullopt;
        std::string deviceDir = resolve(ttyDir, *deviceLink);
        std::string usbInterface = usbInterfaceOf(deviceDir);
        // A device that has gone, or a dangling link, has no subsystem either.
        // A USB port's bus is known; where its tty's folder lies below the
        // device, as sysfs places it, the device is there too, unasked.
        std::optional<std::string> subsystem;
        if (usbInterface.empty() || !ttyDir.starts_with(deviceDir + "/")) {
            subsystem = folders.readLink(deviceDir + "/subsystem");
            if (!subsystem) return std::nullopt;
        }

        SerialPort port = namedPort(name);
        if (details.identity || details.drivers) port.facts = std::make_unique<PortFacts>();
        if (!usbInterface.empty()) {
            port.kind = PortKind::Usb;
            port.deviceFolder = usbInterface;
            // The product string belongs to the USB device, the interface's parent.
            std::optional<std::string> product =
                readAttribute(folders, parentOf(usbInterface) + "/product", AttributeLink::Followed);
            port.description = product.value_or("");
            // Without a product string the driver names the device: ftdi_sio, cdc_acm.
            if (port.description.empty()) port.description = driverOf(deviceDir, "USB serial port");
            if (details.identity) {
                readUsbIdentity(folders, usbInterface, product, port.facts->identity);
                port.facts->names.interfaceName = interfaceName(folders, usbInterface);
            }
            if (details.drivers) readDriver(folders, drivers, deviceDir, port.facts->driver);
            return port;
        }

        if (!uart8250 && (type = readNumber(folders, entry + "/type")) == 0) return std::nullopt;
        // Current kernels put a serial-base controller and port device between
        // a UART's tty and its hardware; older ones link the hardware directly.
        std::string hardwareDir = deviceDir;
        std::string bus = std::string(baseName(*subsystem));
        if (bus == "serial-base") {
            hardwareDir = parentOf(parentOf(deviceDir));
            bus = std::string(baseName(folders.readLink(hardwareDir + "/subsystem").value_or("")));
        }
        port.kind = bus == "pnp" ? PortKind::Pnp : PortKind::Uart;
        port.deviceFolder = hardwareDir;
        // A UART's chip names it; its PNP id is read where no chip does, or
        // for its identity.
        const char *uart = type ? uartName(*type) : nullptr;
        std::optional<std::string> pnpId;
        if (port.kind == PortKind::Pnp && (!uart || details.identity))
            pnpId = readAttribute(folders, hardwareDir + "/id", AttributeLink::Followed);
        if (uart)
            port.description = std::string(uart) + " UART";
        else if (pnpId)
            port.description = *pnpId;
        if (port.description.empty()) port.description = driverOf(hardwareDir, "Serial port");
        if (details.identity && pnpId) copyField(port.facts->identity.szHardwareId, *pnpId);
        if (details.drivers) readDriver(folders, drivers, hardwareDir, port.facts->driver);
        return port;
    }

private:
    KeptFolders &folders;
    DriversRead &drivers;

    std::string driverOf(const std::string &dir, const char *otherwise) {
        std::optional<std::string> driver = folders.readLink(dir + "/driver");
        return driver ? std::string(baseName(*driver)) : otherwise;
    }
};

// The names in a folder, which folders notes as a failure at path when it
// cannot be listed whole: a part of a listing is not the listing.
std::vector<std::string> entryNames(const KeptFolders &folders, int dirFd, const std::string &path) {
    std::vector<std::string> names;
    int listFd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = listFd >= 0 ? fdopendir(listFd) : nullptr;
    if (!dir) {
        folders.noteFailure(errno, path);
        if (listFd >= 0) close(listFd);
        return names;
    }
    for (;;) {
        errno = 0;  // readdir tells its end from its failure only so
        const dirent *entry = readdir(dir);
        if (!entry) break;
        if (std::strcmp(entry->d_name, ".") != 0 && std::strcmp(entry->d_name, "..") != 0)
            names.emplace_back(entry->d_name);
    }
    if (errno != 0) folders.noteFailure(errno, path);
    closedir(dir);
    return names;
}

// The links of one folder of dev/serial by the node each leads to ("dev/ttyUSB0"),
// each as "/dev/serial/<folder>/<name>". Where several lead to one node, the
// first in name order stands, whatever order the folder lists them in. A name
// that is not UTF-8 is passed over: made valid, it would name no file.
using StableNames = std::unordered_map<std::string, std::string>;
StableNames stableNames(const KeptFolders &folders, int serialFd, const char *folder) {
    StableNames byNode;
    const std::string dir = std::string(serialLinks) + "/" + folder;
    int dirFd = openBeneath(serialFd, folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dirFd < 0) {
        folders.noteFailure(errno, dir);
        return byNode;
    }
    std::vector<std::string> links = entryNames(folders, dirFd, dir);
    std::sort(links.begin(), links.end());
    // Each entry's text is read in the folder itself: one call, and no way out of it.
    for (const std::string &name : links) {
        if (validUtf8(name) != name) continue;
        if (std::optional<std::string> target = linkText(dirFd, name))
            byNode.emplace(resolve(dir, *target), "/" + dir + "/" + name);
        else
            folders.noteFailure(errno, dir + "/" + name);
    }
    close(dirFd);
    return byNode;
}

#if defined(__SANITIZE_THREAD__)
constexpr bool underThreadSanitizer = true;
#elif defined(__has_feature)
constexpr bool underThreadSanitizer = __has_feature(thread_sanitizer);
#else
constexpr bool underThreadSanitizer = false;
#endif

// Runs read(folders, i) for each i below count, and with many on a few more
// threads than the calling one, each taking the next i and keeping folders
// of its own. Reading a port is mostly the kernel's walk to files of its own,
// which waits on memory: a few threads overlap those waits, and more than 8
// gained nothing. Answers the failure of the first i whose read failed, or
// nothing.
template <typename Read>
std::optional<std::string> readInShares(const RootFolder &root, size_t count, Read read) {
    std::atomic<size_t> next{0};
    std::vector<std::optional<std::string>> failures(count);
    auto readShare = [&](bool helper) {
        // A helper opens and closes its files in a table of its own, a copy
        // of the process's: in one table shared, each open and close waited
        // on the others' for its lock. Where the copy is refused, the table
        // is shared, as before. ThreadSanitizer knows one table a process,
        // and would take two threads' files of one number for one file.
        if (helper && !underThreadSanitizer) unshare(CLONE_FILES);
        KeptFolders folders(root);
        for (size_t i; (i = next++) < count;) {
            read(folders, i);
            if (folders.failure()) {
                failures[i] = folders.failure();
                folders.clearFailure();
            }
        }
    };
    // Only a machine with many ports asks how many processors it has: the
    // answer may be read from /proc/stat, which costs more than a small walk.
    const size_t shares = count / portsPerThread;
    const size_t threads = shares < 2 ? 1 : std::min<size_t>({shares, std::thread::hardware_concurrency(), 8});
    std::vector<std::thread> helpers;
    try {
        while (helpers.size() + 1 < threads) helpers.emplace_back(readShare, true);
    } catch (const std::system_error &) {
        // No more threads to be had: those there read it all the same.
    }
    readShare(false);
    for (std::thread &helper : helpers) helper.join();
    for (std::optional<std::string> &failure : failures)
        if (failure) return std::move(failure);
    return std::nullopt;
}

}  // namespace

PortReading readSerialPorts(const RootFolder &root, PortDetails details) {
    PortReading reading;
    int classFd = root.open(classDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (classFd < 0) {
        // No sysfs, or none this process may read: that is no answer, not a
        // machine without ports.
        reading.failure = "/" + std::string(classDir) + ": " + std::strerror(errno);
        return reading;
    }
    // Most entries have no hardware, which one listing of the kernel's own
    // ttys tells at once: only the others are read, in shares, from their
    // links on.
    FolderNames withoutHardware(root, virtualTtys);
    std::sort(withoutHardware.names.begin(), withoutHardware.names.end());
    std::vector<std::string> others;
    KeptFolders listing(root);
    // A part of a listing is not the listing.
    const FolderNames entries(classFd);
    if (!entries.listed) listing.noteFailure(entries.error, classDir);
    for (std::string_view entry : entries.names) {
        std::string name(entry);
        if (isRfcommName(name)) {
            SerialPort link = namedPort(name);
            link.kind = PortKind::Bluetooth;
            link.deviceFolder = std::string(classDir) + "/" + name;
            link.description = "Bluetooth serial link";
            // The RFCOMM layer tells its far end's address as an attribute of
            // the tty: no need to open the port, which would dial it.
            if (details.identity || details.drivers) link.facts = std::make_unique<PortFacts>();
            if (details.identity)
                link.facts->names.bluetoothAddress =
                    bluetoothAddress(readAttribute(listing, link.deviceFolder + "/address", AttributeLink::Followed));
            reading.ports.push_back(std::move(link));
        } else if (!std::binary_search(withoutHardware.names.begin(), withoutHardware.names.end(), entry)) {
            others.push_back(std::move(name));
        }
    }
    std::vector<std::optional<SerialPort>> found(others.size());
    DriversRead drivers;
    reading.failure = listing.failure();
    if (!reading.failure)
        reading.failure = readInShares(root, others.size(), [&](KeptFolders &folders, size_t i) {
            if (std::optional<std::string> ttyDir = ttyFolderWithHardware(folders, classFd, others[i]))
                found[i] = PortReader(folders, drivers).read(others[i], *ttyDir, details);
        });
    close(classFd);
    if (details.identity && !reading.failure) {
        // Without dev/serial (no udev, or no adapter yet) this open is all it costs.
        StableNames byId, byPath;
        KeptFolders links(root);
        if (int serialFd = links.open(serialLinks, O_RDONLY | O_DIRECTORY | O_CLOEXEC); serialFd >= 0) {
            byId = stableNames(links, serialFd, "by-id");
            byPath = stableNames(links, serialFd, "by-path");
            close(serialFd);
        }
        reading.failure = links.failure();
        auto name = [](const StableNames &names, const SerialPort &port) -> std::optional<std::string> {
            // A by-id name that two adapters without serials share leads to one
            // of them only, as udev made it: the other has none.
            auto link = names.find(port.node.substr(1));  // "dev/ttyUSB0", as the links resolve
            return link == names.end() ? std::nullopt : std::optional<std::string>(link->second);
        };
        for (std::optional<SerialPort> &port : found)
            if (port) {
                port->facts->names.byId = name(byId, *port);
                port->facts->names.byPath = name(byPath, *port);
            }
        for (SerialPort &link : reading.ports) {
            link.facts->names.byId = name(byId, link);
            link.facts->names.byPath = name(byPath, link);
        }
    }
    // Some ports unread are no listing: the reading fails as a whole.
    if (reading.failure) {
        reading.ports.clear();
        return reading;
    }
    for (std::optional<SerialPort> &port : found)
        if (port) reading.ports.push_back(std::move(*port));
    std::sort(reading.ports.begin(), reading.ports.end(),
              [](const SerialPort &a, const SerialPort &b) { return naturalLess(a.name, b.name); });
    return reading;
}

}  // namespace linux_host
