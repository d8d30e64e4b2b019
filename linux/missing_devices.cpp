// SPDX-License-Identifier: MIT
// Each USB device is first read only as far as it takes to tell whether it
// could be a serial adapter at all: for one whose every interface the class
// drivers' folders list, its vendor id and, of a serial chip's maker, its
// product id; else its interfaces' driver links and modaliases, or the ids of
// one without interfaces. Only a device that could be one is read further.
// Any read that fails for another reason than that the thing is not there
// (too few descriptors, no memory, an I/O error) fails the whole search.
#include "missing_devices.h"

#include "SerialChips.h"
#include "ascii.h"
#include "device_holders.h"
#include "module_index.h"
#include "sysfs_attribute.h"
#include "usb_devices.h"
#include "utf8.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <charconv>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <map>
#include <tuple>

namespace linux_host {

namespace {

const std::string devicesDir = "sys/bus/usb/devices/";
const size_t textLimit = 255;  // bytes of a device's text kept

// The driver of each serial chip maker that a custom product id is given to
// (the kernel's new_id), and its name on the usb-serial bus, whose new_id
// serves both buses.
struct VendorDriver {
    int32_t vendorId;
    const char *module;
    const char *usbSerialDriver;
};
const VendorDriver vendorDrivers[] = {
    {0x0403, "ftdi_sio", "ftdi_sio"},
    {0x10C4, "cp210x", "cp210x"},
    {0x1A86, "ch341", "ch341-uart"},
    {0x067B, "pl2303", "pl2303"},
};

const VendorDriver *vendorDriverOf(std::optional<uint32_t> vendor) {
    for (const VendorDriver &driver : vendorDrivers)
        if (vendor && static_cast<uint32_t>(driver.vendorId) == *vendor) return &driver;
    return nullptr;
}

const SerialChip *chipOf(uint32_t vendor, uint32_t product) {
    return FindSerialChip(static_cast<int32_t>(vendor), static_cast<int32_t>(product));
}

const uint32_t hubClass = 0x09, commClass = 0x02, acmSubClass = 0x02;

// Drivers of devices of their own kinds (hubs, HID, storage, Bluetooth, audio,
// video) that make no tty: an interface one of them holds is no serial
// port's, and a device whose every interface they hold is none unless its
// ids are a serial chip's.
const char *const classDrivers[] = {"hub", "usbhid", "usb-storage", "uas", "btusb", "snd-usb-audio", "uvcvideo"};

bool isClassDriver(std::string_view name) {
    return std::find(std::begin(classDrivers), std::end(classDrivers), name) != std::end(classDrivers);
}

struct Interface {
    std::string name;  // "1-1.2:1.0"
    std::optional<UsbModalias> alias;
    std::string modalias;
    bool serial = false;
    bool customIds = false;               // a chip maker's, whose ids no driver knows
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
    return std::string(utf8Prefix(validUtf8(*text), textLimit));
}

std::string lastPart(const std::string &path) { return path.substr(path.rfind('/') + 1); }

class Examiner {
public:
    explicit Examiner(const RootFolder &root)
        : root(root), index(root),
          held(root, std::vector<std::string_view>(std::begin(classDrivers), std::end(classDrivers))) {
        if (held.failure()) failed = held.failure();
    }
    // Below the root, the interfaces classDrivers hold, as their folders list them.
    const DriverHolds &heldByClassDrivers() const { return held; }
    // The device, listed without the interfaces classDrivers hold: it, or
    // the interfaces of it that should have been ports, into found.
    void examine(const UsbDeviceEntry &device, std::vector<MissingDevice> &found);
    // A device whose every interface classDrivers hold.
    void examineHeld(const std::string &device, std::vector<MissingDevice> &found);
    // The first read that failed, of the search or of the index.
    std::optional<std::string> failure() const { return failed ? failed : index.failure(); }

private:
    // A device that could be a serial adapter, and what tells it.
    struct Adapter {
        std::vector<Interface> interfaces;
        const SerialChip *chip = nullptr;
        std::optional<std::string> deviceModule;  // the index's serial driver for its own ids
        bool toldWithoutIndex = false;            // by its chip or a CDC-ACM interface
    };
    std::optional<std::vector<Interface>> readInterfaces(const UsbDeviceEntry &device, std::vector<MissingDevice> &found);
    bool askIndex(std::vector<Interface> &interfaces);
    std::optional<Adapter> adapterOf(const std::string &device, std::vector<Interface> interfaces);
    bool hasPort(const std::vector<Interface> &interfaces);
    void unboundBesidePorts(int deviceFd, const std::string &device, std::vector<Interface> &interfaces,
                            std::vector<MissingDevice> &found);
    MissingDevice whyNoPort(int deviceFd, const std::string &device, Adapter &adapter);
    std::optional<std::string> attribute(const std::string &path);
    std::optional<std::string> attributeAt(int dirFd, const std::string &folder, const char *name);
    std::optional<std::string> link(const std::string &path);
    void note(const std::string &path, int error);
    const std::map<std::string, std::pair<std::string, const SerialChip *>> &hidChips();
    std::optional<std::string> indexModule(Interface &interface);
    std::optional<UsbModalias> aliasFromAttributes(const std::string &device, const std::string &interface);
    MissingDevice identity(int deviceFd, const std::string &device);
    bool driverMakesTtys(const std::string &driver, const std::optional<std::string> &expected);
    void otherDriver(MissingDevice &found, const std::string &interface, const std::string &driver,
                     const std::optional<std::string> &expected);
    void claimed(MissingDevice &found, int deviceFd, const std::string &device);
    void unbound(MissingDevice &found, std::optional<std::string> module, const std::optional<std::string> &expected);
    void newIds(MissingDevice &found, const VendorDriver &driver);

    const RootFolder &root;
    ModuleIndex index;
    DriverHolds held;
    bool hidChipsRead = false;
    std::map<std::string, std::pair<std::string, const SerialChip *>> hidChipsFound;  // by device: interface, chip
    std::optional<std::string> failed;
};

void Examiner::note(const std::string &path, int error) {
    if (!isAbsence(error) && !failed) failed = path + ": " + std::strerror(error);
}

std::optional<std::string> Examiner::attribute(const std::string &path) {
    std::optional<std::string> text = readAttribute(root, path, AttributeLink::Refused);
    if (!text) note(path, errno);
    return text;
}

std::optional<std::string> Examiner::attributeAt(int dirFd, const std::string &folder, const char *name) {
    std::optional<std::string> text = readAttributeAt(dirFd, name, AttributeLink::Refused);
    if (!text) note(folder + "/" + name, errno);
    return text;
}

// A link absent, or a file that is no link, is no link.
std::optional<std::string> Examiner::link(const std::string &path) {
    std::optional<std::string> text = root.readLink(path);
    if (!text && errno != EINVAL) note(path, errno);
    return text;
}

std::optional<std::string> Examiner::indexModule(Interface &interface) {
    if (!interface.indexAsked && interface.alias) {
        interface.indexAsked = true;
        interface.module = index.lookUp(interface.modalias).serialModule;
    }
    return interface.module;
}

// An interface's modalias made from its attributes and its device's, where
// the modalias itself does not read; without an interface, the device's own
// fields only (the interface's are then matched by any).
std::optional<UsbModalias> Examiner::aliasFromAttributes(const std::string &device, const std::string &interface) {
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
    const size_t deviceFields = 6;  // the device's come first; without an interface, they are all
    for (size_t i = 0; i < (interface.empty() ? deviceFields : std::size(fields)); ++i) {
        const auto &field = fields[i];
        std::optional<uint32_t> value =
            hexAttribute(attribute(devicesDir + field.name + "/" + field.attribute), field.digits);
        if (!value) return std::nullopt;
        *field.value = *value;
    }
    return alias;
}

MissingDevice Examiner::identity(int deviceFd, const std::string &device) {
    MissingDevice found;
    const std::string folder = devicesDir + device;
    found.location = device;
    found.vendorId = hexAttribute(attributeAt(deviceFd, folder, "idVendor"), 4);
    found.productId = hexAttribute(attributeAt(deviceFd, folder, "idProduct"), 4);
    found.serialNumber = deviceText(attributeAt(deviceFd, folder, "serial"));
    found.manufacturer = deviceText(attributeAt(deviceFd, folder, "manufacturer"));
    found.product = deviceText(attributeAt(deviceFd, folder, "product"));
    return found;
}

// Names from the tree are reported as valid UTF-8, as device texts are.
void clean(MissingDevice &found) {
    for (std::optional<std::string> *name : {&found.driver, &found.expectedDriver, &found.interfaceName,
                                             &found.newIdDriver, &found.indexProblem})
        if (*name) **name = validUtf8(**name);
}

// usbhid's devices are named by their ids in sys/bus/hid/devices
// ("0003:10C4:EA60.0001", 0003 being USB), each below its interface: one
// listing tells those of serial chips among all, where a thousand mice would
// otherwise be read one by one.
const std::map<std::string, std::pair<std::string, const SerialChip *>> &Examiner::hidChips() {
    if (hidChipsRead) return hidChipsFound;
    hidChipsRead = true;
    const std::string folder = "sys/bus/hid/devices";
    FolderNames listing(root, folder);
    if (!listing.listed) note(folder, listing.error);
    for (std::string_view name : listing.names) {
        if (name.size() < 19 || !name.starts_with("0003:") || name[9] != ':' || name[14] != '.') continue;
        std::optional<uint32_t> vendor = hexValue(name.substr(5, 4), 4), product = hexValue(name.substr(10, 4), 4);
        const SerialChip *chip = vendor && product ? chipOf(*vendor, *product) : nullptr;
        if (!chip) continue;
        std::optional<std::string> path = link(folder + "/" + std::string(name));
        if (!path) continue;
        const size_t cut = path->rfind('/');
        const std::string interface = cut == std::string::npos ? std::string() : lastPart(path->substr(0, cut));
        const std::string device(deviceOfInterface(interface));
        if (!device.empty()) hidChipsFound.emplace(device, std::pair(interface, chip));
    }
    return hidChipsFound;
}

void Examiner::examineHeld(const std::string &device, std::vector<MissingDevice> &found) {
    const std::string folder = devicesDir + device;
    const SerialChip *chip = nullptr;
    std::string interface;
    std::optional<std::string> driver;
    if (held.holderOf(device) == "usbhid") {
        auto known = hidChips().find(device);
        if (known == hidChips().end()) return;
        std::tie(interface, chip) = known->second;
        driver = "usbhid";
    } else {
        std::optional<uint32_t> vendor = hexAttribute(attribute(folder + "/idVendor"), 4);
        if (!vendor || !IsSerialChipVendor(static_cast<int32_t>(*vendor))) return;
        std::optional<uint32_t> product = hexAttribute(attribute(folder + "/idProduct"), 4);
        chip = product ? chipOf(*vendor, *product) : nullptr;
    }
    if (!chip) return;
    int deviceFd = root.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (deviceFd < 0) {
        note(folder, errno);
        return;
    }
    MissingDevice missing = identity(deviceFd, device);
    if (interface.empty()) {
        // Its first interface, in the configuration it runs.
        std::optional<unsigned> configuration =
            decimalAttribute(attributeAt(deviceFd, folder, "bConfigurationValue"));
        interface = device + ":" + std::to_string(configuration.value_or(1)) + ".0";
        if (std::optional<std::string> text = link(devicesDir + interface + "/driver")) driver = lastPart(*text);
    }
    close(deviceFd);
    const size_t dot = interface.rfind('.');
    unsigned number = 0;
    if (dot != std::string::npos) std::from_chars(interface.data() + dot + 1, interface.data() + interface.size(), number);
    missing.interfaceNumber = static_cast<int32_t>(number);
    otherDriver(missing, interface, driver.value_or("a class driver"), chip->linuxDriver);
    clean(missing);
    found.push_back(std::move(missing));
}

// A device's interfaces as far as it takes to tell whether it could be a
// serial adapter: nothing for one whose every interface a class driver holds
// (examineHeld tells those), or for a hub.
std::optional<std::vector<Interface>> Examiner::readInterfaces(const UsbDeviceEntry &device,
                                                               std::vector<MissingDevice> &found) {
    // A class driver's interface is no serial one: told from the drivers'
    // listings, else from its driver link, before any attribute is read.
    std::vector<Interface> interfaces(device.interfaces.size());
    bool allClassHeld = !interfaces.empty();
    for (size_t i = 0; i < interfaces.size(); ++i) {
        Interface &interface = interfaces[i];
        interface.name = device.interfaces[i];
        if (std::optional<std::string> text = link(devicesDir + interface.name + "/driver")) {
            interface.driver = lastPart(*text);
            if (interface.driver->empty()) interface.driver.reset();
        }
        interface.classHeld = interface.driver && isClassDriver(*interface.driver);
        allClassHeld = allClassHeld && interface.classHeld;
    }
    if (allClassHeld) {
        examineHeld(device.name, found);
        return std::nullopt;
    }
    for (Interface &interface : interfaces) {
        if (interface.classHeld) continue;
        if (std::optional<std::string> text = attribute(devicesDir + interface.name + "/modalias"))
            if ((interface.alias = parseUsbModalias(*text))) interface.modalias = std::move(*text);
        if (!interface.alias && (interface.alias = aliasFromAttributes(device.name, interface.name)))
            interface.modalias = usbModaliasText(*interface.alias, true);
        if (interface.alias &&
            (interface.alias->deviceClass == hubClass || interface.alias->interfaceClass == hubClass))
            return std::nullopt;
    }
    return interfaces;
}

// Of the interfaces not told yet, those the index gives to a serial driver,
// and a chip maker's that no driver knows at all: a chip given an id of its own.
bool Examiner::askIndex(std::vector<Interface> &interfaces) {
    bool serial = false;
    for (Interface &interface : interfaces) {
        if (!interface.alias || interface.classHeld || interface.serial) continue;
        if (!indexModule(interface)) {
            if (interface.driver || !vendorDriverOf(interface.alias->vendor) || !index.present() ||
                index.lookUp(interface.modalias).anyModule)
                continue;
            interface.customIds = true;
        }
        interface.serial = serial = true;
    }
    return serial;
}

// What could make it a serial adapter: its chip, a CDC-ACM interface, a
// serial driver in the index for an interface, a chip maker's ids that no
// driver knows or, without any interface, the device's own ids. The index
// is asked only where the ids and classes do not tell already; of the other
// interfaces (an ACM one's data interface) only when there is no port.
std::optional<Examiner::Adapter> Examiner::adapterOf(const std::string &device, std::vector<Interface> interfaces) {
    Adapter adapter;
    adapter.interfaces = std::move(interfaces);
    bool serial = false;
    for (Interface &interface : adapter.interfaces) {
        if (!interface.alias || interface.classHeld) continue;
        if (const SerialChip *known = chipOf(interface.alias->vendor, interface.alias->product)) {
            adapter.chip = known;
            interface.expected = known->linuxDriver;
        } else if (interface.alias->interfaceClass == commClass && interface.alias->interfaceSubClass == acmSubClass) {
            interface.expected = "cdc_acm";
        } else {
            continue;
        }
        interface.serial = serial = true;
    }
    adapter.toldWithoutIndex = serial;
    if (!serial) serial = askIndex(adapter.interfaces);
    if (adapter.interfaces.empty()) {
        // Without interfaces, as when not authorized, not configured, or not
        // yet all there while it is being plugged in, its ids alone tell.
        auto hex = [&](const char *name, size_t digits) {
            return hexAttribute(attribute(devicesDir + device + "/" + name), digits);
        };
        std::optional<uint32_t> vendor = hex("idVendor", 4), product = hex("idProduct", 4);
        std::optional<uint32_t> deviceClass = hex("bDeviceClass", 2);
        if (!vendor || !product || (deviceClass && *deviceClass == hubClass)) return std::nullopt;
        adapter.chip = chipOf(*vendor, *product);
        // The index only when its chip does not tell already that it is one.
        if (!adapter.chip || index.present())
            if (std::optional<UsbModalias> alias = aliasFromAttributes(device, std::string()))
                adapter.deviceModule = index.lookUp(usbModaliasText(*alias, false)).serialModule;
        serial = adapter.chip || adapter.deviceModule;
    }
    if (!serial) return std::nullopt;
    return adapter;
}

// Whether a tty lies below any of the interfaces; a read that fails is noted.
bool Examiner::hasPort(const std::vector<Interface> &interfaces) {
    bool found = false;
    for (const Interface &interface : interfaces) {
        if (interface.classHeld) continue;
        int fd = root.open(devicesDir + interface.name, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd < 0) {
            note(devicesDir + interface.name, errno);
            continue;
        }
        std::optional<bool> tty = interfaceHasTty(fd);
        if (!tty) note(devicesDir + interface.name, errno);
        close(fd);
        found = found || tty.value_or(false);
    }
    return found;
}

// Of a device whose ports are there, each interface that the index gives to
// a port-making driver and that no driver took: it should have been one too.
void Examiner::unboundBesidePorts(int deviceFd, const std::string &device, std::vector<Interface> &interfaces,
                                  std::vector<MissingDevice> &found) {
    for (Interface &interface : interfaces) {
        if (interface.classHeld || interface.driver || !interface.alias) continue;
        std::optional<std::string> module = indexModule(interface);
        if (!module) continue;
        MissingDevice missing = identity(deviceFd, device);
        missing.location = interface.name;
        missing.interfaceNumber = static_cast<int32_t>(interface.alias->interfaceNumber);
        missing.interfaceName = interface.name;
        unbound(missing, module, interface.expected ? interface.expected : module);
        clean(missing);
        found.push_back(std::move(missing));
    }
}

// Why a device that should be an adapter has no port, from what first tells:
// not authorized, not configured, claimed, another driver's, a custom id,
// else its driver and whether the kernel has it.
MissingDevice Examiner::whyNoPort(int deviceFd, const std::string &device, Adapter &adapter) {
    std::vector<Interface> &interfaces = adapter.interfaces;
    const std::string folder = devicesDir + device;
    MissingDevice missing = identity(deviceFd, device);
    Interface *first = nullptr;
    for (Interface &interface : interfaces)
        if (interface.serial && !first) first = &interface;
    auto expectedOf = [&](Interface &interface) {
        return interface.expected ? interface.expected : indexModule(interface);
    };
    std::optional<std::string> expected =
        adapter.chip ? std::optional<std::string>(adapter.chip->linuxDriver) : adapter.deviceModule;
    if (!expected && first) expected = expectedOf(*first);

    std::optional<std::string> authorized = attributeAt(deviceFd, folder, "authorized");
    std::optional<std::string> configuration = attributeAt(deviceFd, folder, "bConfigurationValue");
    auto pick = [&](auto &&test) -> Interface * {
        for (Interface &interface : interfaces)
            if (interface.serial && test(interface)) return &interface;
        return nullptr;
    };
    if (authorized && *authorized == "0") {
        missing.reason = MissingReason::NotAuthorized;
        missing.driver = expected;
    } else if (configuration && configuration->empty()) {
        missing.reason = MissingReason::NotConfigured;
        missing.driver = expected;
    } else if (Interface *usbfs = pick([](const Interface &i) { return i.driver == "usbfs"; })) {
        missing.interfaceNumber = static_cast<int32_t>(usbfs->alias->interfaceNumber);
        missing.driver = "usbfs";
        claimed(missing, deviceFd, device);
    } else if (Interface *other = pick([](const Interface &i) { return i.driver.has_value(); })) {
        missing.interfaceNumber = static_cast<int32_t>(other->alias->interfaceNumber);
        otherDriver(missing, other->name, *other->driver, other->customIds ? std::nullopt : expectedOf(*other));
    } else if (first && first->customIds) {
        missing.interfaceNumber = static_cast<int32_t>(first->alias->interfaceNumber);
        newIds(missing, *vendorDriverOf(first->alias->vendor));
    } else {
        if (first) {
            missing.interfaceNumber = static_cast<int32_t>(first->alias->interfaceNumber);
            missing.interfaceName = first->name;
        }
        std::optional<std::string> module = first ? indexModule(*first) : adapter.deviceModule;
        if (first && first->expected) expected = first->expected;
        unbound(missing, module, expected);
    }
    return missing;
}

void Examiner::examine(const UsbDeviceEntry &device, std::vector<MissingDevice> &found) {
    std::optional<std::vector<Interface>> interfaces = readInterfaces(device, found);
    if (!interfaces) return;
    std::optional<Adapter> adapter = adapterOf(device.name, std::move(*interfaces));
    if (!adapter) return;
    const std::string folder = devicesDir + device.name;
    int deviceFd = root.open(folder, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (deviceFd < 0) {
        note(folder, errno);  // gone meanwhile, or a read that failed
        return;
    }
    if (hasPort(adapter->interfaces)) {
        unboundBesidePorts(deviceFd, device.name, adapter->interfaces, found);
    } else {
        if (adapter->toldWithoutIndex) askIndex(adapter->interfaces);
        MissingDevice missing = whyNoPort(deviceFd, device.name, *adapter);
        clean(missing);
        found.push_back(std::move(missing));
    }
    close(deviceFd);
}

// A driver's module is what its folder's "module" link names, else a module
// of the driver's name. The index tells whether it makes ttys; without one,
// only the driver the device needs is known to.
bool Examiner::driverMakesTtys(const std::string &driver, const std::optional<std::string> &expected) {
    if (!index.present()) return expected && moduleName(driver) == moduleName(*expected);
    std::string module = driver;
    if (driver.find('/') == std::string::npos && driver != "." && driver != "..")
        if (std::optional<std::string> text = link("sys/bus/usb/drivers/" + driver + "/module")) module = lastPart(*text);
    return index.makesTtys(module);
}

void Examiner::otherDriver(MissingDevice &found, const std::string &interface, const std::string &driver,
                           const std::optional<std::string> &expected) {
    found.reason = MissingReason::OtherDriver;
    found.driver = driver;
    found.expectedDriver = expected;
    found.interfaceName = interface;
    found.driverMakesPorts = driverMakesTtys(driver, expected);
}

// Who holds dev/bus/usb/BBB/DDD, the node a program claims an interface through.
void Examiner::claimed(MissingDevice &found, int deviceFd, const std::string &device) {
    found.reason = MissingReason::Claimed;
    const std::string folder = devicesDir + device;
    std::optional<unsigned> bus = decimalAttribute(attributeAt(deviceFd, folder, "busnum"));
    std::optional<unsigned> number = decimalAttribute(attributeAt(deviceFd, folder, "devnum"));
    if (bus && number && *bus < 1000 && *number < 1000) {
        char path[32];
        std::snprintf(path, sizeof path, "dev/bus/usb/%03u/%03u", *bus, *number);
        const std::string node = path;
        found.usbNode = "/" + node;
        int fd = root.open(node, O_PATH | O_NOFOLLOW | O_CLOEXEC);
        if (fd < 0) note(node, errno);
        struct stat status;
        const bool stated = fd >= 0 && fstat(fd, &status) == 0;
        // Closed before the processes' files are read: this one would count
        // this program among the node's holders.
        if (fd >= 0) close(fd);
        if (stated) {
            std::optional<std::vector<DeviceHolder>> holders = deviceHolders(root, status);
            if (!holders) note("proc", errno);
            for (const DeviceHolder &holder : holders.value_or(std::vector<DeviceHolder>{})) {
                found.holders.push_back({holder.pid, validUtf8(holder.command)});
                // By the program it runs: any process can name itself brltty.
                std::optional<std::string> program = programOf(root, holder.pid);
                if (!program && !programUnknowable(errno)) note("proc/" + std::to_string(holder.pid) + "/exe", errno);
                found.heldByBrltty = found.heldByBrltty || (program && lastPart(*program) == "brltty");
            }
        }
    }
}

// No driver took it: whether its driver is loaded, a module not loaded, or
// not in this kernel at all. Without an index a driver not loaded may still
// be a module on disk, or missing: that is not told.
void Examiner::unbound(MissingDevice &found, std::optional<std::string> module,
                       const std::optional<std::string> &expected) {
    // The driver its ids or class ask for, where the index has it though no alias of it matched.
    if (!module && expected && index.hasModule(*expected)) module = moduleName(*expected);
    const std::optional<std::string> &driver = module ? module : expected;
    found.driver = driver;
    if (driver && index.isLoaded(*driver)) {
        found.reason = MissingReason::NotBound;
    } else if (index.present() && module) {
        found.reason = MissingReason::ModuleNotLoaded;
    } else if (index.present()) {
        found.reason = MissingReason::NoDriver;
    } else {
        found.reason = MissingReason::Unknown;
        found.indexProblem = index.problem();
    }
}

// A chip of a maker whose driver knows other ids, which new_id can add to.
void Examiner::newIds(MissingDevice &found, const VendorDriver &driver) {
    found.reason = MissingReason::NoDriver;
    found.driver = driver.module;
    found.newIdDriver = driver.usbSerialDriver;
}

}  // namespace

MissingSearch findMissingDevices(const RootFolder &root) {
    Examiner examiner(root);
    std::vector<std::string> whollyHeld;
    std::optional<std::vector<UsbDeviceEntry>> devices =
        listUsbDevices(root, examiner.heldByClassDrivers(), &whollyHeld);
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
    for (const UsbDeviceEntry &device : *devices) examiner.examine(device, found);
    for (const std::string &device : whollyHeld) examiner.examineHeld(device, found);
    // A read that failed is no answer, not fewer devices.
    if (std::optional<std::string> failure = examiner.failure()) return {{}, failure};
    std::sort(found.begin(), found.end(), [](const MissingDevice &a, const MissingDevice &b) {
        return naturalLess(*a.location, *b.location);
    });
    return {std::move(found), std::nullopt};
}

}  // namespace linux_host
