// SPDX-License-Identifier: MIT
#include "usb_devices.h"

#include "ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstddef>
#include <cstdio>
#include <cstring>

namespace linux_host {

namespace {

const char devicesDir[] = "sys/bus/usb/devices";

// Whether name in dirFd is a folder; nothing, with errno, when that cannot be told.
std::optional<bool> isFolderAt(int dirFd, const char *name) {
    struct stat entry;
    if (fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) != 0) {
        if (isAbsence(errno)) return false;
        return std::nullopt;
    }
    return S_ISDIR(entry.st_mode);
}

// The index just past the digits at `at`, or npos when there are none.
size_t pastDigits(std::string_view text, size_t at) {
    const size_t start = at;
    while (at < text.size() && text[at] >= '0' && text[at] <= '9') ++at;
    return at > start ? at : std::string_view::npos;
}

// The length of the device's name the text starts with: bus, a dash, and the
// port numbers of the hubs on the way joined by dots; 0 when none. One pass
// over a name, as a big bus has thousands of them to tell apart.
size_t deviceNameLength(std::string_view text) {
    size_t at = pastDigits(text, 0);
    if (at == std::string_view::npos || at == text.size() || text[at] != '-') return 0;
    for (;;) {
        at = pastDigits(text, at + 1);
        if (at == std::string_view::npos) return 0;
        if (at == text.size() || text[at] != '.') return at;
    }
}

// The device of an interface's name whose device's name is `device` bytes long.
std::string_view interfaceDevice(std::string_view name, size_t device) {
    if (device == 0 || device == name.size() || name[device] != ':') return {};
    size_t at = pastDigits(name, device + 1);
    if (at == std::string_view::npos || at == name.size() || name[at] != '.') return {};
    if (pastDigits(name, at + 1) != name.size()) return {};
    return name.substr(0, device);
}

// FNV-1a: a few instructions a byte, for names of a dozen bytes.
const uint32_t hashStart = 2166136261u;
uint32_t hashed(uint32_t hash, char c) { return (hash ^ static_cast<unsigned char>(c)) * 16777619u; }
uint32_t nameHash(std::string_view name) {
    uint32_t hash = hashStart;
    for (char c : name) hash = hashed(hash, c);
    return hash;
}

}  // namespace

// Configuration, dot, interface after the device's name and a colon.
std::string_view deviceOfInterface(std::string_view name) { return interfaceDevice(name, deviceNameLength(name)); }

// Read with getdents64 straight into the blocks the names stay in: no copy
// of a name, and no readdir call for each. A read goes on where the last
// ended in its block, while a name of any length still fits there. The first
// block is a page, which most folders fill but part of, their end read
// included; the others are larger, for the thousands of a big bus.
FolderNames::FolderNames(const RootFolder &root, const std::string &path) {
    int fd = root.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
        error = errno;
        return;
    }
    list(fd);
    close(fd);
}

FolderNames::FolderNames(int dirFd) { list(dirFd); }

void FolderNames::list(int fd) {
    const size_t room = sizeof(dirent64);  // a dirent64 holds a name of any length
    size_t blockSize = 0, used = 0;         // of the newest block
    ssize_t got;
    for (;;) {
        if (blockSize - used < room) {
            blockSize = blocks.empty() ? 4096 : 32768;
            blocks.push_back(std::unique_ptr<char[]>(new char[blockSize]));
            used = 0;
        }
        char *const start = blocks.back().get() + used;
        got = getdents64(fd, start, blockSize - used);
        if (got < 0) error = errno;
        if (got <= 0) break;
        for (size_t at = 0; at < static_cast<size_t>(got);) {
            unsigned short size;
            std::memcpy(&size, start + at + offsetof(dirent64, d_reclen), sizeof size);
            const char *name = start + at + offsetof(dirent64, d_name);
            if (name[0] != '.') names.emplace_back(name, std::strlen(name));
            at += size;
        }
        used += static_cast<size_t>(got);
    }
    // A listing cut short by an error lists nothing rather than some.
    listed = got == 0;
    if (!listed) names.clear();
}

void DriverHolds::NameSet::reserve(size_t count) {
    size_t size = 16;
    while (size < 2 * count) size *= 2;
    slots.assign(size, {});
    names.reserve(count);
}

void DriverHolds::NameSet::add(std::string_view name, uint32_t hash, uint32_t tag) {
    names.push_back(name);
    tags.push_back(tag);
    const size_t mask = slots.size() - 1;
    size_t slot = hash & mask;
    while (slots[slot].index) slot = (slot + 1) & mask;
    slots[slot] = {hash, static_cast<uint32_t>(names.size())};
}

bool DriverHolds::NameSet::contains(std::string_view name, uint32_t hash) const { return tagOf(name, hash) >= 0; }

int64_t DriverHolds::NameSet::tagOf(std::string_view name, uint32_t hash) const {
    if (slots.empty()) return -1;
    const size_t mask = slots.size() - 1;
    int64_t tag = -1;  // the first added comes first on the probe's way
    for (size_t slot = hash & mask; slots[slot].index; slot = (slot + 1) & mask)
        if (slots[slot].hash == hash && names[slots[slot].index - 1] == name) {
            if (tag < 0) tag = tags[slots[slot].index - 1];
            break;
        }
    return tag;
}

// Every name with a colon counts: one that is no interface's matches none
// that listUsbDevices asks about.
DriverHolds::DriverHolds(const RootFolder &root, const std::vector<std::string_view> &drivers) {
    listings.reserve(drivers.size());
    size_t count = 0;
    for (std::string_view driver : drivers) {
        driverNames.emplace_back(driver);
        const std::string path = "sys/bus/usb/drivers/" + std::string(driver);
        listings.emplace_back(root, path);
        count += listings.back().names.size();
        if (!listings.back().listed && !isAbsence(listings.back().error) && !failed)
            failed = path + ": " + std::strerror(listings.back().error);
    }
    interfaces.reserve(count);
    devices.reserve(count);
    for (uint32_t driver = 0; driver < listings.size(); ++driver)
        for (std::string_view name : listings[driver].names) {
            uint32_t hash = hashStart, deviceHash = 0;
            size_t colon = 0;
            for (size_t i = 0; i < name.size(); ++i) {
                if (name[i] == ':' && !colon) {
                    colon = i;
                    deviceHash = hash;
                }
                hash = hashed(hash, name[i]);
            }
            if (!colon) continue;
            interfaces.add(name, hash);
            devices.add(name.substr(0, colon), deviceHash, driver);
        }
}

bool DriverHolds::holds(std::string_view interface) const {
    return interfaces.contains(interface, nameHash(interface));
}

bool DriverHolds::holdAnyOf(std::string_view device) const { return devices.contains(device, nameHash(device)); }

std::string_view DriverHolds::holderOf(std::string_view device) const {
    const int64_t driver = devices.tagOf(device, nameHash(device));
    return driver < 0 ? std::string_view() : std::string_view(driverNames[static_cast<size_t>(driver)]);
}

std::optional<std::vector<UsbDeviceEntry>> listUsbDevices(const RootFolder &root, const DriverHolds &held,
                                                          std::vector<std::string> *whollyHeld) {
    FolderNames listing(root, devicesDir);
    if (!listing.listed) {
        errno = listing.error;
        return std::nullopt;
    }
    std::vector<std::string_view> names;
    // The interfaces not held, few, by device: sorted, each device's found by halving.
    std::vector<std::pair<std::string_view, std::string_view>> free;
    for (std::string_view name : listing.names) {
        const size_t device = deviceNameLength(name);
        if (device != 0 && device == name.size())
            names.push_back(name);
        else if (!interfaceDevice(name, device).empty() && !held.holds(name))
            free.emplace_back(name.substr(0, device), name);  // a root hub's "1-0:1.0" has no device to go with
    }
    std::sort(free.begin(), free.end());
    std::vector<UsbDeviceEntry> devices;
    devices.reserve(free.size() + 1);
    for (std::string_view name : names) {
        auto first = std::lower_bound(free.begin(), free.end(), std::pair(name, std::string_view()));
        if (first == free.end() || first->first != name) {
            if (!held.holdAnyOf(name))
                devices.push_back({std::string(name), {}});
            else if (whollyHeld)
                whollyHeld->emplace_back(name);
            continue;
        }
        UsbDeviceEntry entry{std::string(name), {}};
        for (auto it = first; it != free.end() && it->first == name; ++it) entry.interfaces.emplace_back(it->second);
        std::sort(entry.interfaces.begin(), entry.interfaces.end(), naturalLess);
        devices.push_back(std::move(entry));
    }
    return devices;
}

std::optional<UsbModalias> parseUsbModalias(std::string_view text) {
    if (!text.starts_with("usb:")) return std::nullopt;
    text.remove_prefix(4);
    UsbModalias alias;
    const struct {
        const char *tag;
        size_t digits;
        uint32_t *value;
    } fields[] = {{"v", 4, &alias.vendor},          {"p", 4, &alias.product},
                  {"d", 4, &alias.release},         {"dc", 2, &alias.deviceClass},
                  {"dsc", 2, &alias.deviceSubClass}, {"dp", 2, &alias.deviceProtocol},
                  {"ic", 2, &alias.interfaceClass}, {"isc", 2, &alias.interfaceSubClass},
                  {"ip", 2, &alias.interfaceProtocol}, {"in", 2, &alias.interfaceNumber}};
    for (const auto &field : fields) {
        const size_t tag = std::strlen(field.tag);
        if (!text.starts_with(field.tag) || text.size() < tag + field.digits) return std::nullopt;
        std::optional<uint32_t> value = hexValue(text.substr(tag, field.digits), field.digits);
        if (!value) return std::nullopt;
        *field.value = *value;
        text.remove_prefix(tag + field.digits);
    }
    if (!text.empty()) return std::nullopt;
    return alias;
}

std::string usbModaliasText(const UsbModalias &a, bool withInterface) {
    char text[96];
    if (withInterface)
        std::snprintf(text, sizeof text, "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic%02Xisc%02Xip%02Xin%02X", a.vendor,
                      a.product, a.release, a.deviceClass, a.deviceSubClass, a.deviceProtocol, a.interfaceClass,
                      a.interfaceSubClass, a.interfaceProtocol, a.interfaceNumber);
    else
        std::snprintf(text, sizeof text, "usb:v%04Xp%04Xd%04Xdc%02Xdsc%02Xdp%02Xic*isc*ip*in*", a.vendor, a.product,
                      a.release, a.deviceClass, a.deviceSubClass, a.deviceProtocol);
    return text;
}

std::optional<bool> interfaceHasTty(int dirFd) {
    std::optional<bool> own = isFolderAt(dirFd, "tty");
    if (!own || *own) return own;
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        const int error = errno;
        if (fd >= 0) close(fd);
        errno = error;
        if (isAbsence(error)) return false;  // the interface went meanwhile
        return std::nullopt;
    }
    std::optional<bool> found = false;
    for (;;) {
        errno = 0;
        const dirent *entry = readdir(dir);
        if (!entry) {
            if (errno != 0 && !isAbsence(errno)) found = std::nullopt;
            break;
        }
        if (std::strncmp(entry->d_name, "tty", 3) != 0) continue;
        std::optional<bool> folder = isFolderAt(dirFd, entry->d_name);
        if (!folder) {
            found = std::nullopt;
            break;
        }
        if (!*folder) continue;
        int child = openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) {
            if (isAbsence(errno)) continue;
            found = std::nullopt;
            break;
        }
        found = isFolderAt(child, "tty");
        const int error = errno;
        close(child);
        errno = error;
        if (!found || *found) break;
    }
    const int error = errno;
    closedir(dir);
    errno = error;
    return found;
}

std::optional<std::string> boundDriver(int dirFd) {
    errno = 0;
    std::optional<std::string> target = linkText(dirFd, "driver");
    if (!target) {
        // A "driver" that is no link is no driver's.
        if (errno == EINVAL) errno = ENOENT;
        if (errno == 0) errno = ENAMETOOLONG;
        return std::nullopt;
    }
    std::string name = target->substr(target->rfind('/') + 1);
    if (name.empty()) {
        errno = ENOENT;
        return std::nullopt;
    }
    return name;
}

}  // namespace linux_host
