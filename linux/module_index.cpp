// SPDX-License-Identifier: MIT
#include "module_index.h"

#include "ascii.h"

#include <fcntl.h>
#include <fnmatch.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>

namespace linux_host {

namespace {

// The kernel's usb-serial drivers and cdc_acm: the modules that make ttys of
// USB interfaces. Known by name so that an index without modules.dep still
// tells them; modules.dep adds any other under drivers/usb/serial/.
const std::string_view knownSerialModules[] = {
    "aircable",     "ark3116",     "belkin_sa",   "cdc_acm",        "ch341",       "cp210x",
    "cyberjack",    "cypress_m8",  "digi_acceleport", "empeg",      "f81232",      "f81534",
    "ftdi_sio",     "garmin_gps",  "io_edgeport", "io_ti",          "ipaq",        "ipw",
    "ir_usb",       "iuu_phoenix", "keyspan",     "keyspan_pda",    "kl5kusb105",  "kobil_sct",
    "mct_u232",     "metro_usb",   "mos7720",     "mos7840",        "mxuport",     "navman",
    "omninet",      "opticon",     "option",      "oti6858",        "pl2303",      "qcaux",
    "qcserial",     "quatech2",    "safe_serial", "sierra",         "spcp8x5",     "ssu100",
    "symbolserial", "ti_usb_3410_5052", "upd78f0730", "usb_debug",  "usb_serial_simple", "visor",
    "whiteheat",    "wishbone_serial", "xr_serial", "xsens_mt",
};

// A module name fit to be a path component: no '/', no "." or "..".
bool plainName(std::string_view name) {
    return !name.empty() && name.find('/') == std::string_view::npos && name != "." && name != "..";
}

std::string_view trimmed(std::string_view text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t')) text.remove_prefix(1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r')) text.remove_suffix(1);
    return text;
}

}  // namespace

std::string moduleName(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '-', '_');
    return normal;
}

std::optional<std::string> ModuleIndex::readWhole(const std::string &path) const {
    int fd = root.open(path, O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
    if (fd < 0) return std::nullopt;
    std::string text;
    struct stat file;
    if (fstat(fd, &file) == 0 && S_ISREG(file.st_mode) && file.st_size > 0)
        text.reserve(static_cast<size_t>(file.st_size) + 1);
    char buffer[65536];
    for (ssize_t n; (n = read(fd, buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(fd);
    return text;
}

const std::optional<std::string> &ModuleIndex::release() {
    if (releaseRead) return kernelRelease;
    releaseRead = true;
    const std::string text = readWhole("proc/sys/kernel/osrelease").value_or("");
    std::string_view line = trimmed(std::string_view(text).substr(0, text.find('\n')));
    if (plainName(line)) kernelRelease = std::string(line);
    return kernelRelease;
}

bool ModuleIndex::present() {
    readAliases();
    return indexPresent;
}

// Lines read "alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio". Only
// USB aliases are kept, by the vendor they name, so that a device is matched
// against its vendor's few and those that name none.
void ModuleIndex::readAliases() {
    if (aliasesRead) return;
    aliasesRead = true;
    const std::optional<std::string> &kernel = release();
    if (!kernel) return;
    std::optional<std::string> whole = readWhole("lib/modules/" + *kernel + "/modules.alias");
    if (!whole) return;
    indexPresent = true;
    aliasText = std::move(*whole);
    char *text = aliasText.data();
    const size_t size = aliasText.size();
    for (size_t at = 0; at < size;) {
        size_t end = aliasText.find('\n', at);
        if (end == std::string::npos) end = size;
        std::string_view line(text + at, end - at);
        const size_t lineStart = at;
        at = end + 1;
        if (!line.starts_with("alias usb:")) continue;
        const size_t patternEnd = line.find(' ', 6);
        if (patternEnd == std::string_view::npos) continue;
        std::string_view module = trimmed(line.substr(patternEnd + 1));
        if (module.empty() || module.find(' ') != std::string_view::npos) continue;
        // NULs end the pattern and the module in place: no copies of a big index.
        text[lineStart + patternEnd] = '\0';
        const size_t moduleEnd = static_cast<size_t>(module.data() - text) + module.size();
        if (moduleEnd < size) text[moduleEnd] = '\0';
        Alias alias{text + lineStart + 6, module.data()};
        std::string_view pattern = line.substr(6, patternEnd - 6);
        std::optional<uint32_t> vendor =
            pattern.size() >= 9 && pattern[4] == 'v' ? hexValue(pattern.substr(5, 4), 4) : std::nullopt;
        if (vendor)
            byVendor[*vendor].push_back(alias);
        else
            anyVendor.push_back(alias);
    }
}

std::optional<std::string> ModuleIndex::serialModuleFor(const std::string &modalias) {
    readAliases();
    if (!indexPresent) return std::nullopt;
    if (auto known = answers.find(modalias); known != answers.end()) return known->second;  // a model seen again
    std::optional<std::string> &answer = answers[modalias];
    const Alias *first = nullptr;
    auto consider = [&](const std::vector<Alias> &aliases) {
        for (const Alias &alias : aliases) {
            if (first && alias.pattern > first->pattern) break;  // each list is in the index's order
            if (fnmatch(alias.pattern, modalias.c_str(), 0) == 0 && makesTtys(alias.module)) {
                first = &alias;
                break;
            }
        }
    };
    std::optional<uint32_t> vendor =
        modalias.starts_with("usb:v") ? hexValue(std::string_view(modalias).substr(5, 4), 4) : std::nullopt;
    if (vendor)
        if (auto found = byVendor.find(*vendor); found != byVendor.end()) consider(found->second);
    consider(anyVendor);
    if (first) answer = moduleName(first->module);
    return answer;
}

// modules.dep lines read "kernel/drivers/usb/serial/ch341.ko.zst: kernel/drivers/usb/serial/usbserial.ko.zst".
bool ModuleIndex::makesTtys(std::string_view module) {
    const std::string name = moduleName(module);
    if (std::find(std::begin(knownSerialModules), std::end(knownSerialModules), name) != std::end(knownSerialModules))
        return true;
    if (!depRead) {
        depRead = true;
        if (const std::optional<std::string> &kernel = release()) {
            const std::string text = readWhole("lib/modules/" + *kernel + "/modules.dep").value_or("");
            for (std::string_view rest = text; !rest.empty();) {
                std::string_view line = rest.substr(0, rest.find('\n'));
                rest.remove_prefix(std::min(rest.size(), line.size() + 1));
                std::string_view path = line.substr(0, line.find(':'));
                std::string_view file = path.substr(path.rfind('/') + 1);
                file = file.substr(0, file.find(".ko"));
                const bool serial = path.starts_with("drivers/usb/serial/") ||
                                    path.find("/drivers/usb/serial/") != std::string_view::npos;
                const bool acm = (path.starts_with("drivers/usb/class/") ||
                                  path.find("/drivers/usb/class/") != std::string_view::npos) &&
                                 moduleName(file) == "cdc_acm";
                if ((serial || acm) && !file.empty()) serialByPath.insert(moduleName(file));
            }
            serialByPath.erase("usbserial");  // the drivers' common core: it makes no tty of its own
        }
    }
    return serialByPath.contains(name);
}

// proc/modules lines read "ch341 24576 0 - Live 0x0000000000000000".
bool ModuleIndex::isLoaded(std::string_view module) {
    const std::string name = moduleName(module);
    if (!loadedRead) {
        loadedRead = true;
        const std::string text = readWhole("proc/modules").value_or("");
        for (std::string_view rest = text; !rest.empty();) {
            std::string_view line = rest.substr(0, rest.find('\n'));
            rest.remove_prefix(std::min(rest.size(), line.size() + 1));
            std::string_view first = line.substr(0, line.find(' '));
            if (!first.empty()) loaded.insert(moduleName(first));
        }
    }
    if (loaded.contains(name)) return true;
    if (!plainName(name)) return false;
    for (const std::string &path : {"sys/module/" + name, "sys/bus/usb/drivers/" + name}) {
        int fd = root.open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return true;
        }
    }
    return false;
}

}  // namespace linux_host
