// SPDX-License-Identifier: MIT
// The kernel's modules below a root folder: which module its index
// (lib/modules/<release>/modules.alias, the release from
// proc/sys/kernel/osrelease) gives a USB modalias, whether a module makes
// ttys, and whether one is loaded. Each file is read once, as a whole, when
// first needed; aliases are matched as modprobe does, with fnmatch(3).
//
//     linux_host::ModuleIndex index(root);
//     if (auto module = index.serialModuleFor("usb:v1A86p7523d0264dcFF..."))
//         loaded = index.isLoaded(*module);
#pragma once

#include "root_folder.h"

#include <cstdint>
#include <optional>
#include <set>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace linux_host {

class ModuleIndex {
public:
    // The root must outlive the index.
    explicit ModuleIndex(const RootFolder &root) : root(root) {}

    // The running kernel's release, or nothing when proc/ does not tell.
    const std::optional<std::string> &release();
    // Whether the kernel's modules.alias could be read.
    bool present();
    // The first module, in the index's order, that makes ttys and has an
    // alias matching the modalias; nothing without one or without an index.
    std::optional<std::string> serialModuleFor(const std::string &modalias);
    // Whether the module is one of the kernel's USB serial drivers (a
    // usb-serial driver or cdc_acm): known by name, or placed among them by
    // modules.dep.
    bool makesTtys(std::string_view module);
    // Whether the module is loaded or built in and registered: listed in
    // proc/modules, or present in sys/module or as a driver on the USB bus.
    bool isLoaded(std::string_view module);

private:
    struct Alias {
        const char *pattern;  // both into aliasText, each ended by a NUL
        const char *module;
    };
    void readAliases();
    std::optional<std::string> readWhole(const std::string &path) const;

    const RootFolder &root;
    bool releaseRead = false;
    std::optional<std::string> kernelRelease;
    bool aliasesRead = false;
    bool indexPresent = false;
    std::string aliasText;
    std::unordered_map<uint32_t, std::vector<Alias>> byVendor;  // the aliases naming one vendor
    std::vector<Alias> anyVendor;                              // the rest, which may match any
    std::unordered_map<std::string, std::optional<std::string>> answers;  // of serialModuleFor
    bool depRead = false;
    std::set<std::string, std::less<>> serialByPath;  // modules.dep's usb-serial and cdc-acm modules
    bool loadedRead = false;
    std::set<std::string, std::less<>> loaded;  // proc/modules
};

// A module's name as the kernel keeps it: '-' as '_'.
std::string moduleName(std::string_view name);

}  // namespace linux_host
