// SPDX-License-Identifier: MIT
#include "module_index.h"

#include "sysfs_attribute.h"

#include <libkmod.h>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <mutex>

namespace linux_host {

namespace {

// libkmod is bound at run time, when an index is first needed: with the
// libraries it brings (libcrypto among them) it costs more to load than a
// whole listing of ports, which never needs it. Filled once, in one place.
struct KmodCalls {
    bool bound = false;
    std::string error;
    decltype(&kmod_new) pkmod_new = nullptr;
    decltype(&kmod_unref) pkmod_unref = nullptr;
    decltype(&kmod_set_log_fn) pkmod_set_log_fn = nullptr;
    decltype(&kmod_load_resources) pkmod_load_resources = nullptr;
    decltype(&kmod_list_next) pkmod_list_next = nullptr;
    decltype(&kmod_module_new_from_lookup) pkmod_module_new_from_lookup = nullptr;
    decltype(&kmod_module_new_from_name_lookup) pkmod_module_new_from_name_lookup = nullptr;
    decltype(&kmod_module_get_module) pkmod_module_get_module = nullptr;
    decltype(&kmod_module_unref) pkmod_module_unref = nullptr;
    decltype(&kmod_module_unref_list) pkmod_module_unref_list = nullptr;
    decltype(&kmod_module_get_name) pkmod_module_get_name = nullptr;
    decltype(&kmod_module_get_path) pkmod_module_get_path = nullptr;
    decltype(&kmod_module_get_dependencies) pkmod_module_get_dependencies = nullptr;
    decltype(&kmod_module_get_dependency_symbols) pkmod_module_get_dependency_symbols = nullptr;
    decltype(&kmod_module_dependency_symbol_get_symbol) pkmod_module_dependency_symbol_get_symbol = nullptr;
    decltype(&kmod_module_dependency_symbols_free_list) pkmod_module_dependency_symbols_free_list = nullptr;
};

template <typename Entry> bool lookUpCall(void *library, Entry &entry, const char *name) {
    entry = reinterpret_cast<Entry>(dlsym(library, name));
    return entry != nullptr;
}

KmodCalls bind(const char *name) {
    KmodCalls calls;
    // Never unloaded: the contexts made through it may live until exit.
    void *library = dlopen(name, RTLD_NOW | RTLD_LOCAL);
    if (!library) {
        const char *error = dlerror();
        calls.error = error ? error : name;
        return calls;
    }
    calls.bound = lookUpCall(library, calls.pkmod_new, "kmod_new") &&
                  lookUpCall(library, calls.pkmod_unref, "kmod_unref") &&
                  lookUpCall(library, calls.pkmod_set_log_fn, "kmod_set_log_fn") &&
                  lookUpCall(library, calls.pkmod_load_resources, "kmod_load_resources") &&
                  lookUpCall(library, calls.pkmod_list_next, "kmod_list_next") &&
                  lookUpCall(library, calls.pkmod_module_new_from_lookup, "kmod_module_new_from_lookup") &&
                  lookUpCall(library, calls.pkmod_module_new_from_name_lookup, "kmod_module_new_from_name_lookup") &&
                  lookUpCall(library, calls.pkmod_module_get_module, "kmod_module_get_module") &&
                  lookUpCall(library, calls.pkmod_module_unref, "kmod_module_unref") &&
                  lookUpCall(library, calls.pkmod_module_unref_list, "kmod_module_unref_list") &&
                  lookUpCall(library, calls.pkmod_module_get_name, "kmod_module_get_name") &&
                  lookUpCall(library, calls.pkmod_module_get_path, "kmod_module_get_path") &&
                  lookUpCall(library, calls.pkmod_module_get_dependencies, "kmod_module_get_dependencies") &&
                  lookUpCall(library, calls.pkmod_module_get_dependency_symbols,
                             "kmod_module_get_dependency_symbols") &&
                  lookUpCall(library, calls.pkmod_module_dependency_symbol_get_symbol,
                             "kmod_module_dependency_symbol_get_symbol") &&
                  lookUpCall(library, calls.pkmod_module_dependency_symbols_free_list,
                             "kmod_module_dependency_symbols_free_list");
    if (!calls.bound) calls.error = std::string(name) + ": not the libkmod of kmod 30's calls";
    return calls;
}

const KmodCalls &kmod(const char *name) {
    static std::mutex lock;
    static std::map<std::string, KmodCalls> bound;  // by library: a test may ask for one that is not there
    std::lock_guard<std::mutex> guard(lock);
    auto known = bound.find(name);
    if (known == bound.end()) known = bound.emplace(name, bind(name)).first;
    return known->second;
}

// libkmod's messages would reach the user's terminal: what went wrong is told
// by the error codes instead.
void silent(void *, int, const char *, int, const char *, const char *, va_list) {}

// A release fit to be a folder's name: printable ASCII, no '/', no space.
bool plainRelease(std::string_view text) {
    if (text.empty() || text == "." || text == "..") return false;
    return std::all_of(text.begin(), text.end(), [](char c) { return c > ' ' && c < 0x7f && c != '/'; });
}

// The index files that depmod writes and libkmod reads, all but the builtin
// aliases required (older kernels lack those).
const struct {
    const char *name;
    bool required;
} indexFiles[] = {{"modules.dep.bin", true},
                  {"modules.alias.bin", true},
                  {"modules.symbols.bin", true},
                  {"modules.builtin.alias.bin", false},
                  {"modules.builtin.bin", true}};

// What a module calls to register ttys of its own: cdc_acm and hso do, and
// usbserial does for the drivers built on it.
const char *const ttyRegistrations[] = {"tty_register_driver", "__tty_alloc_driver", "tty_register_device"};

}  // namespace

std::string moduleName(std::string_view name) {
    std::string normal(name);
    std::replace(normal.begin(), normal.end(), '-', '_');
    return normal;
}

ModuleIndex::ModuleIndex(const RootFolder &root, const char *library) : root(root), library(library) {}

ModuleIndex::~ModuleIndex() {
    if (context) kmod(library).pkmod_unref(context);
}

void ModuleIndex::fail(const std::string &what, int error) {
    if (!failed) failed = what + ": " + std::strerror(error);
}

const std::optional<std::string> &ModuleIndex::release() {
    if (releaseRead) return kernelRelease;
    releaseRead = true;
    // One read of the first line: whatever stands there (a link to /dev/zero
    // included) is not read on and on.
    const char *path = "proc/sys/kernel/osrelease";
    std::optional<std::string> text = readAttribute(root, path, AttributeLink::Refused);
    if (!text) {
        // A link in its place (O_NOFOLLOW's ELOOP) tells no release either.
        if (!isAbsence(errno) && errno != ELOOP) fail(path, errno);
        return kernelRelease;
    }
    if (plainRelease(*text)) kernelRelease = std::move(*text);
    return kernelRelease;
}

bool ModuleIndex::present() {
    open();
    return state == State::Present;
}

const std::string &ModuleIndex::problem() {
    open();
    return why;
}

// Each index file must be a regular file below the root: libkmod maps them
// whole, and a FIFO or a device in their place would block it or feed it
// without end.
void ModuleIndex::open() {
    if (state != State::Unopened) return;
    state = State::Absent;
    const std::optional<std::string> &kernel = release();
    if (!kernel) {
        why = "proc/sys/kernel/osrelease does not tell the kernel's release";
        return;
    }
    const std::string folder = "lib/modules/" + *kernel;
    int folderFd = root.open(folder, O_PATH | O_DIRECTORY | O_CLOEXEC);
    if (folderFd < 0) {
        why = folder + ": " + std::strerror(errno);
        if (!isAbsence(errno) && errno != EXDEV) fail(folder, errno);
        return;
    }
    for (const auto &file : indexFiles) {
        struct stat status;
        if (fstatat(folderFd, file.name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
            const int error = errno;
            if (isAbsence(error) && !file.required) continue;
            why = folder + "/" + file.name + ": " + std::strerror(error);
            if (!isAbsence(error)) fail(folder + "/" + file.name, error);
            close(folderFd);
            return;
        }
        if (!S_ISREG(status.st_mode)) {
            state = State::Unreadable;
            why = folder + "/" + file.name + ": not a regular file";
            close(folderFd);
            return;
        }
    }
    close(folderFd);

    const KmodCalls &calls = kmod(library);
    if (!calls.bound) {
        state = State::Unreadable;
        why = calls.error;
        return;
    }
    // No configuration: the aliases are the modules' own, as depmod indexed them.
    const char *const noConfiguration[] = {nullptr};
    context = calls.pkmod_new((root.path() + folder).c_str(), noConfiguration);
    if (!context) {
        fail("libkmod", errno ? errno : ENOMEM);
        return;
    }
    calls.pkmod_set_log_fn(context, silent, nullptr);
    const int loaded = calls.pkmod_load_resources(context);
    if (loaded < 0) {
        const int error = -loaded;
        why = folder + ": " + std::strerror(error);
        // A file too short or of another format is no index; no memory or
        // no descriptor left is a read that failed.
        if (error == EINVAL || error == ENOENT || error == ENODEV || error == EISDIR || error == EACCES) {
            state = State::Unreadable;
            why = folder + ": the index cannot be read whole (" + std::strerror(error) + ")";
        } else {
            fail(folder, error);
        }
        calls.pkmod_unref(context);
        context = nullptr;
        return;
    }
    state = State::Present;
}

ModuleIndex::Lookup ModuleIndex::lookUp(const std::string &modalias) {
    if (!present()) return {};
    if (auto known = lookups.find(modalias); known != lookups.end()) return known->second;  // a model seen again
    const KmodCalls &calls = kmod(library);
    kmod_list *list = nullptr;
    Lookup found;
    const int error = calls.pkmod_module_new_from_lookup(context, modalias.c_str(), &list);
    if (error == -ENOMEM) fail("lib/modules/" + *kernelRelease + ": " + modalias, ENOMEM);
    for (kmod_list *entry = list; entry; entry = calls.pkmod_list_next(list, entry)) {
        kmod_module *module = calls.pkmod_module_get_module(entry);
        found.anyModule = true;
        const std::string name = moduleName(calls.pkmod_module_get_name(module));
        calls.pkmod_module_unref(module);
        if (!found.serialModule && makesTtys(name)) found.serialModule = name;
    }
    calls.pkmod_module_unref_list(list);
    lookups.emplace(modalias, found);
    return found;
}

bool ModuleIndex::hasModule(std::string_view name) {
    if (!present()) return false;
    const KmodCalls &calls = kmod(library);
    kmod_module *module = nullptr;
    const std::string normal = moduleName(name);
    if (calls.pkmod_module_new_from_name_lookup(context, normal.c_str(), &module) == -ENOMEM)
        fail("lib/modules/" + *kernelRelease + ": " + normal, ENOMEM);
    if (!module) return false;
    calls.pkmod_module_unref(module);
    return true;
}

bool ModuleIndex::makesTtys(std::string_view name) {
    if (!present()) return false;
    const std::string normal = moduleName(name);
    if (auto known = ttyMakers.find(normal); known != ttyMakers.end()) return known->second;
    const KmodCalls &calls = kmod(library);
    bool makes = false;
    kmod_module *module = nullptr;
    calls.pkmod_module_new_from_name_lookup(context, normal.c_str(), &module);
    if (module) {
        // modules.dep first: the usb-serial drivers tell it without a file read.
        kmod_list *dependencies = calls.pkmod_module_get_dependencies(module);
        for (kmod_list *entry = dependencies; entry && !makes; entry = calls.pkmod_list_next(dependencies, entry)) {
            kmod_module *dependency = calls.pkmod_module_get_module(entry);
            makes = moduleName(calls.pkmod_module_get_name(dependency)) == "usbserial";
            calls.pkmod_module_unref(dependency);
        }
        calls.pkmod_module_unref_list(dependencies);
        // Else what it imports, read from its file; a built-in module has
        // none to read, and tells nothing here.
        if (!makes && calls.pkmod_module_get_path(module)) {
            kmod_list *symbols = nullptr;
            const int error = calls.pkmod_module_get_dependency_symbols(module, &symbols);
            if (error < 0 && !isAbsence(-error) && error != -EINVAL && error != -ENODATA)
                fail("lib/modules/" + *kernelRelease + "/" + calls.pkmod_module_get_path(module), -error);
            for (kmod_list *entry = symbols; entry && !makes; entry = calls.pkmod_list_next(symbols, entry)) {
                const char *symbol = calls.pkmod_module_dependency_symbol_get_symbol(entry);
                makes = symbol && std::any_of(std::begin(ttyRegistrations), std::end(ttyRegistrations),
                                              [&](const char *name) { return std::strcmp(symbol, name) == 0; });
            }
            if (symbols) calls.pkmod_module_dependency_symbols_free_list(symbols);
        }
        calls.pkmod_module_unref(module);
    }
    ttyMakers.emplace(normal, makes);
    return makes;
}

// proc/modules lines read "ch341 24576 0 - Live 0x0000000000000000". libkmod's
// own state of a module reads the machine's /sys, not the root's: the root's
// proc/ and sys/ are read here instead.
bool ModuleIndex::isLoaded(std::string_view name) {
    const std::string normal = moduleName(name);
    if (present()) {
        const KmodCalls &calls = kmod(library);
        kmod_module *module = nullptr;
        calls.pkmod_module_new_from_name_lookup(context, normal.c_str(), &module);
        if (module) {
            const bool builtIn = calls.pkmod_module_get_path(module) == nullptr;
            calls.pkmod_module_unref(module);
            if (builtIn) return true;
        }
    }
    if (!loadedRead) {
        loadedRead = true;
        int fd = root.open("proc/modules", O_RDONLY | O_NONBLOCK | O_NOCTTY | O_CLOEXEC);
        if (fd < 0 && !isAbsence(errno)) fail("proc/modules", errno);
        if (fd >= 0) {
            char buffer[65536];
            ssize_t n;
            // proc/modules reads as a regular file of size 0; a few megabytes is more than any kernel lists.
            while ((n = read(fd, buffer, sizeof buffer)) > 0 && loadedText.size() < (8u << 20))
                loadedText.append(buffer, static_cast<size_t>(n));
            if (n < 0) fail("proc/modules", errno);
            close(fd);
        }
    }
    for (std::string_view rest = loadedText; !rest.empty();) {
        std::string_view line = rest.substr(0, rest.find('\n'));
        rest.remove_prefix(std::min(rest.size(), line.size() + 1));
        if (moduleName(line.substr(0, line.find(' '))) == normal) return true;
    }
    if (normal.empty() || normal.find('/') != std::string::npos || normal == "." || normal == "..") return false;
    for (const std::string &path : {"sys/module/" + normal, "sys/bus/usb/drivers/" + normal}) {
        int fd = root.open(path, O_PATH | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            close(fd);
            return true;
        }
        if (!isAbsence(errno)) fail(path, errno);
    }
    return false;
}

}  // namespace linux_host
