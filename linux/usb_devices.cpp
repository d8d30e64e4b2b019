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

bool isNumber(std::string_view text) {
    return !text.empty() && std::all_of(text.begin(), text.end(), [](char c) { return c >= '0' && c <= '9'; });
}

bool naturalLess(const std::string &a, const std::string &b) { return strverscmp(a.c_str(), b.c_str()) < 0; }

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
    if (dot == std::string_view::npos || !isNumber(numbers.substr(0, dot)) || !isNumber(numbers.substr(dot + 1)))
        return {};
    return name.substr(0, colon);
}

bool isUsbDeviceName(std::string_view name) {
    size_t dash = name.find('-');
    if (dash == std::string_view::npos || !isNumber(name.substr(0, dash))) return false;
    for (std::string_view rest = name.substr(dash + 1);;) {
        size_t dot = rest.find('.');
        if (!isNumber(rest.substr(0, dot))) return false;
        if (dot == std::string_view::npos) return true;
        rest = rest.substr(dot + 1);
    }
}

std::optional<std::vector<UsbDeviceEntry>> listUsbDevices(const RootFolder &root) {
    int fd = root.open(devicesDir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return std::nullopt;
    }
    std::vector<UsbDeviceEntry> devices;
    std::vector<std::pair<std::string, std::string>> interfaces;  // device, interface
    while (const dirent *entry = readdir(dir)) {
        std::string_view name = entry->d_name;
        if (isUsbDeviceName(name))
            devices.push_back({std::string(name), {}});
        else if (std::string_view device = deviceOfInterface(name); !device.empty())
            interfaces.emplace_back(device, name);
    }
    closedir(dir);
    std::unordered_map<std::string_view, size_t> at;
    for (size_t i = 0; i < devices.size(); ++i) at.emplace(devices[i].name, i);
    for (auto &[device, interface] : interfaces)
        if (auto found = at.find(device); found != at.end())  // a root hub's "1-0:1.0" has no device here
            devices[found->second].interfaces.push_back(std::move(interface));
    for (UsbDeviceEntry &device : devices) std::sort(device.interfaces.begin(), device.interfaces.end(), naturalLess);
    return devices;
}

std::vector<std::string> interfacesBoundTo(const RootFolder &root, std::string_view driver) {
    std::vector<std::string> bound;
    int fd = root.open("sys/bus/usb/drivers/" + std::string(driver), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    DIR *dir = fd >= 0 ? fdopendir(fd) : nullptr;
    if (!dir) {
        if (fd >= 0) close(fd);
        return bound;
    }
    while (const dirent *entry = readdir(dir))
        if (!deviceOfInterface(entry->d_name).empty()) bound.emplace_back(entry->d_name);
    closedir(dir);
    return bound;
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
