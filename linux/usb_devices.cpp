// SPDX-License-Identifier: MIT
#include "usb_devices.h"

#include "ascii.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <unordered_map>

namespace linux_host {

namespace {

const char devicesDir[] = "sys/bus/usb/devices";


std::optional<std::string> firstLine(int fd) {
    char text[4096];  // an attribute is at most a page, and one read serves it whole
    ssize_t n = read(fd, text, sizeof text);
    close(fd);
    if (n < 0) return std::nullopt;
    std::string_view line(text, static_cast<size_t>(n));
    return std::string(line.substr(0, line.find('\n')));
}

bool isFolderAt(int dirFd, const char *name) {
    struct stat entry;
    return fstatat(dirFd, name, &entry, AT_SYMLINK_NOFOLLOW) == 0 && S_ISDIR(entry.st_mode);
}

}  // namespace

// Configuration, dot, interface after the device's name and a colon.
std::string_view deviceOfInterface(std::string_view name) {
    size_t colon = name.find(':');
    if (colon == std::string_view::npos || !isUsbDeviceName(name.substr(0, colon))) return {};
    std::string_view numbers = name.substr(colon + 1);
    size_t dot = numbers.find('.');
    if (dot == std::string_view::npos || !isDecimalNumber(numbers.substr(0, dot)) || !isDecimalNumber(numbers.substr(dot + 1)))
        return {};
    return name.substr(0, colon);
}

bool naturalLess(const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; }

bool isUsbDeviceName(std::string_view name) {
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || !isDecimalNumber(name.substr(0, dash))) return false;
    for (std::string_view rest = name.substr(dash + 1);;) {
        size_t dot = rest.find('.');
        if (!isDecimalNumber(rest.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

FolderNames::FolderNames(const RootFolder &root, const std::string &path) {
    int fd = root.open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return;
    }
    opened = true;
    std::vector<std::pair<size_t, size_t>> spans;  // the views come once the text stops growing
    while (const dirent *entry = readdir(dir)) {
        if (entry->d_name[0] == '.') continue;
        const size_t length = std::strlen(entry->d_name);
        spans.emplace_back(text.size(), length);
        text.insert(text.end(), entry->d_name, entry->d_name + length);
    }
    closedir(dir);
    names.reserve(spans.size());
    for (auto [at, length] : spans) names.emplace_back(text.data() + at, length);
}

void DriverHolds::NameSet::build(std::vector<std::string_view> all) {
    names = std::move(all);
    size_t size = 16;
    while (size < 2 * names.size()) size *= 2;
    slots.assign(size, 0);
    for (size_t i = 0; i < names.size(); ++i) {
        if (contains(names[i])) continue;
        size_t slot = std::hash<std::string_view>()(names[i]) & (size - 1);
        while (slots[slot]) slot = (slot + 1) & (size - 1);
        slots[slot] = static_cast<uint32_t>(i + 1);
    }
}

bool DriverHolds::NameSet::contains(std::string_view name) const {
    if (slots.empty()) return false;
    const size_t mask = slots.size() - 1;
    for (size_t slot = std::hash<std::string_view>()(name) & mask; slots[slot]; slot = (slot + 1) & mask)
        if (names[slots[slot] - 1] == name) return true;
    return false;
}

DriverHolds::DriverHolds(const RootFolder &root, const std::vector<std::string_view> &drivers) {
    listings.reserve(drivers.size());
    std::vector<std::string_view> held, heldDevices;
    for (std::string_view driver : drivers) {
        listings.emplace_back(root, "sys/bus/usb/drivers/" + std::string(driver));
        for (std::string_view name : listings.back().names)
            if (std::string_view device = deviceOfInterface(name); !device.empty()) {
                heldDevices.push_back(device);
                held.push_back(name);
            }
    }
    interfaces.build(std::move(held));
    devices.build(std::move(heldDevices));
}

bool DriverHolds::holds(std::string_view interface) const { return interfaces.contains(interface); }

bool DriverHolds::holdAnyOf(std::string_view device) const { return devices.contains(device); }

std::optional<std::vector<UsbDeviceEntry>> listUsbDevices(const RootFolder &root, const DriverHolds &held) {
    FolderNames listing(root, devicesDir);
    if (!listing.opened) return std::nullopt;
    std::vector<std::string_view> names;
    std::unordered_map<std::string_view, std::vector<std::string>> interfacesOf;  // those not held, few
    for (std::string_view name : listing.names) {
        if (isUsbDeviceName(name))
            names.push_back(name);
        else if (std::string_view device = deviceOfInterface(name); !device.empty() && !held.holds(name))
            interfacesOf[device].emplace_back(name);  // a root hub's "1-0:1.0" has no device to go with
    }
    std::vector<UsbDeviceEntry> devices;
    for (std::string_view name : names) {
        auto interfaces = interfacesOf.empty() ? interfacesOf.end() : interfacesOf.find(name);
        if (interfaces == interfacesOf.end()) {
            if (!held.holdAnyOf(name)) devices.push_back({std::string(name), {}});
            continue;
        }
        std::sort(interfaces->second.begin(), interfaces->second.end(), naturalLess);
        devices.push_back({std::string(name), std::move(interfaces->second)});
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

std::optional<std::string> readAttribute(const RootFolder &root, const std::string &path) {
    int fd = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return firstLine(fd);
}

std::optional<std::string> readAttributeAt(int dirFd, const char *name) {
    int fd = openat(dirFd, name, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    return firstLine(fd);
}

bool interfaceHasTty(int dirFd) {
    if (isFolderAt(dirFd, "tty")) return true;
    int fd = openat(dirFd, ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return false;
    }
    bool found = false;
    while (const dirent *entry = readdir(dir)) {
        if (std::strncmp(entry->d_name, "tty", 3) != 0 || !isFolderAt(dirFd, entry->d_name)) continue;
        int child = openat(dirFd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
        if (child < 0) continue;
        found = isFolderAt(child, "tty");
        close(child);
        if (found) break;
    }
    closedir(dir);
    return found;
}

std::optional<std::string> boundDriver(int dirFd) {
    std::optional<std::string> target = linkText(dirFd, "driver");
    if (!target) return std::nullopt;
    std::string name = target->substr(target->rfind('/') + 1);
    if (name.empty()) return std::nullopt;
    return name;
}

}  // namespace linux_host
