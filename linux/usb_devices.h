// SPDX-License-Identifier: MIT
// USB devices as sys/bus/usb/devices lists them below a root folder, read a
// little at a time: a device's interfaces come by name from the listing, an
// interface's classes from its modalias, all else only when asked for.
//
//     for (const linux_host::UsbDeviceEntry &device : *linux_host::listUsbDevices(root))
//         for (const std::string &interface : device.interfaces) ...  // "1-1.2:1.0"
#pragma once

#include "root_folder.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace linux_host {

struct UsbDeviceEntry {
    std::string name;                     // "1-1.2"
    std::vector<std::string> interfaces;  // "1-1.2:1.0", in natural order
};

// The device of an interface's name, "1-1.2" of "1-1.2:1.0"; empty for a
// name that is no interface's.
std::string_view deviceOfInterface(std::string_view name);

// A folder's names but those starting with a dot, all in one buffer.
struct FolderNames {
    FolderNames(const RootFolder &root, const std::string &path);
    // The folder open as dirFd, read from where its reading stands; left open.
    explicit FolderNames(int dirFd);
    bool listed = false;  // opened and read to its end
    int error = 0;        // else the errno of the open or read that failed
    std::vector<std::string_view> names;  // into blocks, which a move keeps

private:
    void list(int fd);
    std::vector<std::unique_ptr<char[]>> blocks;  // as getdents64 filled them
};

// The interfaces some drivers hold, as their folders in sys/bus/usb/drivers
// list them: one listing a driver, no read of each interface.
class DriverHolds {
public:
    DriverHolds() = default;
    DriverHolds(const RootFolder &root, const std::vector<std::string_view> &drivers);
    bool holds(std::string_view interface) const;
    // Whether they hold an interface of the device.
    bool holdAnyOf(std::string_view device) const;
    // The first of the drivers found holding an interface of the device;
    // empty where none does.
    std::string_view holderOf(std::string_view device) const;
    // "sys/bus/usb/drivers/usbhid: Too many open files" when a driver's
    // folder is there but could not be read; a driver not loaded has none.
    const std::optional<std::string> &failure() const { return failed; }

private:
    // Names by their hash, open addressing: a probe or two a lookup, and no
    // allocation a name, for the thousand interfaces of a big bus. The caller
    // hashes, as one pass over an interface's name hashes its device's too.
    class NameSet {
    public:
        void reserve(size_t count);  // before the first add
        void add(std::string_view name, uint32_t hash, uint32_t tag = 0);
        bool contains(std::string_view name, uint32_t hash) const;
        // The tag the name was first added with, or -1.
        int64_t tagOf(std::string_view name, uint32_t hash) const;

    private:
        struct Slot {
            uint32_t hash, index;  // index: 1 + the name's, or 0 when empty
        };
        std::vector<std::string_view> names;
        std::vector<uint32_t> tags;  // of the names
        std::vector<Slot> slots;
    };
    std::vector<std::string> driverNames;
    std::vector<FolderNames> listings;  // what the names point into
    NameSet interfaces, devices;
    std::optional<std::string> failed;
};

// The devices, neither root hubs ("usb1") nor interfaces, in the listing's
// order, each with its interfaces but those held, and none whose every
// interface is held (those go to whollyHeld, where given); nothing, with
// errno, when sys/bus/usb/devices cannot be read.
std::optional<std::vector<UsbDeviceEntry>> listUsbDevices(const RootFolder &root, const DriverHolds &held = {},
                                                          std::vector<std::string> *whollyHeld = nullptr);

// What an interface's modalias holds, as the kernel writes it:
// "usb:v0403p6001d0600dc00dsc00dp00icFFiscFFipFFin00".
struct UsbModalias {
    uint32_t vendor = 0, product = 0, release = 0;
    uint32_t deviceClass = 0, deviceSubClass = 0, deviceProtocol = 0;
    uint32_t interfaceClass = 0, interfaceSubClass = 0, interfaceProtocol = 0, interfaceNumber = 0;
};
std::optional<UsbModalias> parseUsbModalias(std::string_view text);
// The modalias the kernel would write; without interface fields, each of them
// "*", so that only aliases that ask nothing of the interface match it.
std::string usbModaliasText(const UsbModalias &alias, bool withInterface);

// Whether the interface folder open as dirFd has a tty below it: a "tty"
// folder of its own, as cdc_acm and hso make, or a "tty..." child with one,
// as the ports of usb-serial drivers are; nothing, with errno, when the
// folder could not be read.
std::optional<bool> interfaceHasTty(int dirFd);

// The name of the driver bound to the device folder open as dirFd, as its
// "driver" link ends; nothing when none is bound (errno ENOENT) or the link
// could not be read (errno another).
std::optional<std::string> boundDriver(int dirFd);

}  // namespace linux_host
