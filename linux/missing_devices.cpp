// SPDX-License-Identifier: MIT
// Each USB device is first read only as far as it takes to tell whether it
// could be a serial adapter at all: nothing for one the class drivers' folders
// account for, else its interfaces' driver links and modaliases, or the ids of
// one without interfaces. Only a device that could be one is read further.
#include "missing_devices.h"

#include "ascii.h"
#include "device_holders.h"
#include "module_index.h"
#include "usb_devices.h"
#include "utf8.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>

namespace linux_host {

namespace {

const std::string devicesDir = "sys/bus/usb/devices/";
const size_t textLimit = 255;  // bytes of a device's text kept

// Common USB-serial chips and the driver each needs, for kernels without a
// module index and for telling which driver a device lacks.
struct Chip {
    uint32_t vendor, product;
    const char *driver;
};
const Chip chips[] = {
    {0x0403, 0x6001, "ftdi_sio"}, {0x0403, 0x6010, "ftdi_sio"}, {0x0403, 0x6011, "ftdi_sio"},
    {0x0403, 0x6014, "ftdi_sio"}, {0x0403, 0x6015, "ftdi_sio"}, {0x1a86, 0x7523, "ch341"},
    {0x1a86, 0x5523, "ch341"},    {0x1a86, 0x7522, "ch341"},    {0x1a86, 0x55d2, "ch341"},
    {0x1a86, 0x55d3, "ch341"},    {0x1a86, 0x55d4, "ch341"},    {0x10c4, 0xea60, "cp210x"},
    {0x10c4, 0xea70, "cp210x"},   {0x10c4, 0xea71, "cp210x"},   {0x067b, 0x2303, "pl2303"},
    {0x067b, 0x23a3, "pl2303"},   {0x067b, 0x23c3, "pl2303"},   {0x067b, 0x23d3, "pl2303"},
    {0x067b, 0x23f3, "pl2303"},
};

const Chip *chipOf(uint32_t vendor, uint32_t product) {
    for (const Chip &chip : chips)
        if (chip.vendor == vendor && chip.product == product) return &chip;
    return nullptr;
}

const uint32_t hubClass = 0x09, commClass = 0x02, acmSubClass = 0x02;

// Drivers of devices of their own kinds (hubs, HID, storage, Bluetooth, audio,
// video) that make no tty: an interface one of them holds is no serial
// port's, and a device whose every interface they hold is none.
const char *const classDrivers[] = {"hub", "usbhid", "usb-storage", "uas", "btusb", "snd-usb-audio", "uvcvideo"};

bool isClassDriver(std::string_view name) {
    return std::find(std::begin(classDrivers), std::end(classDrivers), name) != std::end(classDrivers);
}

struct Interface {
    std::string name;  // "1-1.2:1.0"
    std::optional<UsbModalias> alias;
    std::string modalias;
    bool serial = false;
    std::optional<std::string> expected;  // the driver it needs, when told without the index
    std::optional<std::string> module;    // the index's serial driver for it, once asked
    bool indexAsked = false;
    std::optional<std::string> driver;    // the driver bound
    bool classHeld = false;               // bound to one of classDrivers
};

std::optional<uint32_t> hexAttribute(const std::optional<std::string> &text, size_t digits) {
    if (!text || text->size() != digits) return std::nullopt;
    return hexValue(*text, digits);
}

std::optional<unsigned> decimalAttribute(const std::optional<std::string> &text) {
    if (!text) return std::nullopt;
    unsigned value = 0;
    auto [end, error] = std::from_chars(text->data(), text->data() + text->size(), value);
    if (error != std::errc() || end != text->data() + text->size()) return std::nullopt;
    return value;
}

// Device text as valid UTF-8, cut between characters.
std::optional<std::string> deviceText(const std::optional<std::string> &text) {
    if (!text) return std::nullopt;
    std::string valid = validUtf8(*text);
    if (valid.size() > textLimit) {
        size_t cut = textLimit;
        while (cut > 0 && (static_cast<unsigned char>(valid[cut]) & 0xC0) == 0x80) --cut;
        valid.resize(cut);
    }
    return valid;
}

// An interface's modalias made from its attributes and its device's, where
// the modalias itself does not read.
std::optional<UsbModalias> aliasFromAttributes(const RootFolder &root, const std::string &device,
                                               const std::string &interface) {
    auto hex = [&](const std::string &name, const std::string &attribute, size_t digits) {
        return hexAttribute(readAttribute(root, devicesDir + name + "/" + attribute), digits);
    };
    UsbModalias alias;
    const struct {
        const std::string &name;
        const char *attribute;
        size_t digits;
        uint32_t *value;
    } fields[] = {{device, "idVendor", 4, &alias.vendor},
                  {device, "idProduct", 4, &alias.product},
                  {device, "bcdDevice", 4, &alias.release},
                  {device, "bDeviceClass", 2, &alias.deviceClass},
                  {device, "bDeviceSubClass", 2, &alias.deviceSubClass},
                  {device, "bDeviceProtocol", 2, &alias.deviceProtocol},
                  {interface, "bInterfaceClass", 2, &alias.interfaceClass},
                  {interface, "bInterfaceSubClass", 2, &alias.interfaceSubClass},
                  {interface, "bInterfaceProtocol", 2, &alias.interfaceProtocol},
                  {interface, "bInterfaceNumber", 2, &alias.interfaceNumber}};
    for (const auto &field : fields) {
        std::optional<uint32_t> value = hex(field.name, field.attribute, field.digits);
        if (!value) return std::nullopt;
        *field.value = *value;
    }
    return alias;
}

// Whether a process of that command runs, for when the holders of a node
// cannot be seen: proc/<pid>/comm reads for every user's processes.
bool processRuns(const RootFolder &root, std::string_view command) {
    int fd = root.open("proc", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool runs = false;
    while (const dirent *entry = readdir(dir)) {
        const char *name = entry->d_name;
        if (!*name || std::strspn(name, "0123456789") != std::strlen(name)) continue;
        std::optional<std::string> comm = readAttributeAt(dirfd(dir), (std::string(name) + "/comm").c_str());
        if (comm && *comm == command) {
            runs = true;
            break;
        }
    }
    closedir(dir);
    return runs;
}

class Examiner {
public:
    explicit Examiner(const RootFolder &root)
        : root(root), index(root),
          held(root, std::vector<std::string_view>(std::begin(classDrivers), std::end(classDrivers))) {}
    // Below the root, the interfaces classDrivers hold, as their folders list them.
    const DriverHolds &heldByClassDrivers() const { return held; }
    // The device, listed without the interfaces classDrivers hold.
    std::optional<MissingDevice> examine(const UsbDeviceEntry &device);

private:
    std::optional<std::string> indexModule(Interface &interface);
    void claimed(MissingDevice &found, int deviceFd);
    void unbound(MissingDevice &found, const std::optional<std::string> &module,
                 const std::optional<std::string> &expected);

    const RootFolder &root;
    ModuleIndex index;
    DriverHolds held;
};

std::optional<std::string> Examiner::indexModule(Interface &interface) {
    if (!interface.indexAsked && interface.alias) {
        interface.indexAsked = true;
        interface.module = index.serialModuleFor(interface.modalias);
    }
    return interface.module;
}

std::optional<MissingDevice> Examiner::examine(const UsbDeviceEntry &device) {
    // A class driver's interface is no serial one: told from the drivers'
    // listings, else from its driver link, before any attribute is read.
    std::vector<Interface> interfaces(device.interfaces.size());
    bool allClassHeld = !interfaces.empty();
    for (size_t i = 0; i < interfaces.size(); ++i) {
        Interface &interface = interfaces[i];
        interface.name = device.interfaces[i];
        std::optional<std::string> link = root.readLink(devicesDir + interface.name + "/driver");
        interface.classHeld = link && isClassDriver(link->substr(link->rfind('/') + 1));
        allClassHeld = allClassHeld && interface.classHeld;
    }
    if (allClassHeld) return std::nullopt;
    for (Interface &interface : interfaces) {
        if (interface.classHeld) continue;
        if (std::optional<std::string> text = readAttribute(root, devicesDir + interface.name + "/modalias"))
            if ((interface.alias = parseUsbModalias(*text))) interface.modalias = std::move(*text);
        if (!interface.alias && (interface.alias = aliasFromAttributes(root, device.name, interface.name)))
            interface.modalias = usbModaliasText(*interface.alias, true);
        if (interface.alias &&
            (interface.alias->deviceClass == hubClass || interface.alias->interfaceClass == hubClass))
            return std::nullopt;
    }

    // What could make it a serial adapter: its chip, a CDC-ACM interface, or
    // a serial driver in the index for an interface or, without any, the device.
    const Chip *chip = nullptr;
    std::optional<std::string> deviceModule;
    bool serial = false;
    for (Interface &interface : interfaces) {
        if (!interface.alias) continue;
        if (const Chip *known = chipOf(interface.alias->vendor, interface.alias->product)) {
            chip = known;
            interface.expected = known->driver;
        } else if (interface.alias->interfaceClass == commClass && interface.alias->interfaceSubClass == acmSubClass) {
            interface.expected = "cdc_acm";
        } else if (!indexModule(interface)) {
            continue;
        }
        interface.serial = serial = true;
    }
    if (interfaces.empty()) {
        // Without interfaces, as when not authorized or not configured, its ids alone tell.
        auto hex = [&](const char *attribute, size_t digits) {
            return hexAttribute(readAttribute(root, devicesDir + device.name + "/" + attribute), digits);
        };
        UsbModalias alias;
        std::optional<uint32_t> vendor = hex("idVendor", 4), product = hex("idProduct", 4);
        std::optional<uint32_t> deviceClass = hex("bDeviceClass", 2);
        if (!vendor || !product || (deviceClass && *deviceClass == hubClass)) return std::nullopt;
        chip = chipOf(*vendor, *product);
        if (!chip) {
            std::optional<uint32_t> release = hex("bcdDevice", 4), subClass = hex("bDeviceSubClass", 2),
                                    protocol = hex("bDeviceProtocol", 2);
            if (!release || !deviceClass || !subClass || !protocol) return std::nullopt;
            alias = {*vendor, *product, *release, *deviceClass, *subClass, *protocol};
            deviceModule = index.serialModuleFor(usbModaliasText(alias, false));
        }
        serial = chip || deviceModule;
    }
    if (!serial) return std::nullopt;

    int deviceFd = root.open(devicesDir + device.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (deviceFd < 0) return std::nullopt;  // gone meanwhile
    for (Interface &interface : interfaces) {
        int fd = root.open(devicesDir + interface.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) continue;
        const bool tty = interfaceHasTty(fd);
        interface.driver = boundDriver(fd);
        close(fd);
        if (tty) {  // its ports are there
            close(deviceFd);
            return std::nullopt;
        }
    }

    MissingDevice found;
    found.location = device.name;
    found.vendorId = hexAttribute(readAttributeAt(deviceFd, "idVendor"), 4);
    found.productId = hexAttribute(readAttributeAt(deviceFd, "idProduct"), 4);
    found.serialNumber = deviceText(readAttributeAt(deviceFd, "serial"));
    found.manufacturer = deviceText(readAttributeAt(deviceFd, "manufacturer"));
    found.product = deviceText(readAttributeAt(deviceFd, "product"));

    Interface *first = nullptr;
    for (Interface &interface : interfaces)
        if (interface.serial && !first) first = &interface;
    auto expectedOf = [&](Interface &interface) {
        return interface.expected ? interface.expected : indexModule(interface);
    };
    std::optional<std::string> expected = chip ? std::optional<std::string>(chip->driver) : deviceModule;
    if (!expected && first) expected = expectedOf(*first);

    const std::string place = "/sys/bus/usb/devices/" + device.name;
    std::optional<std::string> authorized = readAttributeAt(deviceFd, "authorized");
    std::optional<std::string> configuration = readAttributeAt(deviceFd, "bConfigurationValue");
    auto pick = [&](auto &&test) -> Interface * {
        for (Interface &interface : interfaces)
            if (interface.serial && test(interface)) return &interface;
        return nullptr;
    };
    if (authorized && *authorized == "0") {
        found.reason = MissingReason::NotAuthorized;
        found.driver = expected;
        found.remedy = "authorize it: echo 1 | sudo tee " + place + "/authorized";
    } else if (configuration && configuration->empty()) {
        found.reason = MissingReason::NotConfigured;
        found.driver = expected;
        found.remedy = "it has no configuration, as for lack of bus power: plug it into a powered hub or port, "
                       "or set one: echo 1 | sudo tee " + place + "/bConfigurationValue";
    } else if (Interface *usbfs = pick([](const Interface &i) { return i.driver == "usbfs"; })) {
        found.interfaceNumber = static_cast<int32_t>(usbfs->alias->interfaceNumber);
        found.driver = "usbfs";
        claimed(found, deviceFd);
    } else if (Interface *other = pick([](const Interface &i) { return i.driver.has_value(); })) {
        found.interfaceNumber = static_cast<int32_t>(other->alias->interfaceNumber);
        found.reason = MissingReason::OtherDriver;
        found.driver = other->driver;
        const std::string interfacePlace = other->name;
        expected = expectedOf(*other);
        if (index.makesTtys(*other->driver))
            found.remedy = *found.driver + " took it but made no port: replug it, and see `sudo dmesg` for why";
        else
            found.remedy = "unbind it from " + *found.driver + ": echo " + interfacePlace +
                           " | sudo tee /sys/bus/usb/drivers/" + *found.driver + "/unbind" +
                           (expected ? ", then bind it to " + *expected + ": echo " + interfacePlace +
                                           " | sudo tee /sys/bus/usb/drivers/" + *expected + "/bind"
                                     : std::string());
    } else {
        if (first) found.interfaceNumber = static_cast<int32_t>(first->alias->interfaceNumber);
        std::optional<std::string> module = first ? indexModule(*first) : deviceModule;
        if (first && first->expected) expected = first->expected;
        unbound(found, module, expected);
        if (first && found.reason == MissingReason::NotBound)
            found.remedy += ", or bind it: echo " + first->name + " | sudo tee /sys/bus/usb/drivers/" +
                            *found.driver + "/bind";
    }
    close(deviceFd);
    // Names from the tree go into the remedy: it stays one line of text.
    found.remedy = validUtf8(found.remedy);
    auto control = [](char c) { return (c >= 0 && c < 0x20) || c == 0x7f; };
    std::replace_if(found.remedy.begin(), found.remedy.end(), control, '?');
    if (found.driver) found.driver = validUtf8(*found.driver);
    return found;
}

// Who holds dev/bus/usb/BBB/DDD, the node a program claims an interface through.
void Examiner::claimed(MissingDevice &found, int deviceFd) {
    found.reason = MissingReason::Claimed;
    std::optional<unsigned> bus = decimalAttribute(readAttributeAt(deviceFd, "busnum"));
    std::optional<unsigned> number = decimalAttribute(readAttributeAt(deviceFd, "devnum"));
    std::string node;
    if (bus && number && *bus < 1000 && *number < 1000) {
        char path[32];
        std::snprintf(path, sizeof path, "dev/bus/usb/%03u/%03u", *bus, *number);
        node = path;
        int fd = root.open(node, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        struct stat status;
        const bool stated = fd >= 0 && fstat(fd, &status) == 0;
        // Closed before the processes' files are read: this one would count
        // this program among the node's holders.
        if (fd >= 0) close(fd);
        if (stated)
            if (std::optional<std::vector<DeviceHolder>> holders = deviceHolders(root, status))
                for (const DeviceHolder &holder : *holders)
                    found.holders.push_back({holder.pid, validUtf8(holder.command)});
    }
    const bool brltty =
        std::any_of(found.holders.begin(), found.holders.end(),
                    [](const PortHolder &holder) { return holder.command == "brltty"; }) ||
        (found.holders.empty() && processRuns(root, "brltty"));
    if (brltty)
        found.remedy = "brltty took it for a braille display: remove brltty (sudo apt remove brltty) or mask its "
                       "udev rules (sudo systemctl mask brltty-udev.service), then replug it";
    else if (!found.holders.empty())
        found.remedy = "close " + found.holders.front().command + " (pid " + std::to_string(found.holders.front().pid) +
                       "), which holds it through /" + node + ", then replug it";
    else if (!node.empty())
        found.remedy = "a program holds it through /" + node + " (sudo fuser -v /" + node +
                       " tells which): close it, then replug it";
    else
        found.remedy = "a program holds it through /dev/bus/usb: close it, then replug it";
}

// No driver took it: whether its driver is loaded, a module not loaded, or
// not in this kernel at all. Without an index a driver not loaded may still
// be a module on disk, or missing: that is not told.
void Examiner::unbound(MissingDevice &found, const std::optional<std::string> &module,
                       const std::optional<std::string> &expected) {
    const std::optional<std::string> &driver = module ? module : expected;
    found.driver = driver;
    if (driver && index.isLoaded(*driver)) {
        found.reason = MissingReason::NotBound;
        found.remedy = *driver + " is loaded but did not take it: replug it";
    } else if (index.present() && module) {
        found.reason = MissingReason::ModuleNotLoaded;
        found.remedy = "load its driver: sudo modprobe " + *module;
    } else if (index.present()) {
        found.reason = MissingReason::NoDriver;
        found.remedy = "this kernel has no driver for it" +
                       (expected ? ": use a kernel whose " + *expected + " knows it" : std::string());
    } else {
        found.reason = MissingReason::Unknown;
        found.remedy = "this kernel has no module index (lib/modules/" + index.release().value_or("?") +
                       "/modules.alias) to tell whether it has " + (driver ? *driver : std::string("a driver")) +
                       ": try sudo modprobe " + (driver ? *driver : std::string("<driver>"));
    }
}

}  // namespace

MissingSearch findMissingDevices(const RootFolder &root) {
    Examiner examiner(root);
    std::optional<std::vector<UsbDeviceEntry>> devices = listUsbDevices(root, examiner.heldByClassDrivers());
    if (!devices) {
        const int error = errno;
        if (error != ENOENT) return {{}, std::string("/sys/bus/usb/devices: ") + std::strerror(error)};
        // A machine without USB still has its ttys' folder, as its listing asks.
        int fd = root.open("sys/class/tty", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) return {{}, std::string("/sys/class/tty: ") + std::strerror(errno)};
        close(fd);
        return {};
    }
    std::vector<MissingDevice> found;
    for (const UsbDeviceEntry &device : *devices)
        if (std::optional<MissingDevice> missing = examiner.examine(device)) found.push_back(std::move(*missing));
    std::sort(found.begin(), found.end(), [](const MissingDevice &a, const MissingDevice &b) {
        return naturalLess(*a.location, *b.location);
    });
    return {std::move(found), std::nullopt};
}

}  // namespace linux_host
