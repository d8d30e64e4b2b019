// SPDX-License-Identifier: MIT
// The kernel's modules below a root folder, as its own index tells them:
// lib/modules/<release> (the release from proc/sys/kernel/osrelease) read
// through libkmod, as modprobe and udev read it. Which modules match a
// modalias, whether a module makes ttys, and whether one is loaded or built
// in. The index is opened when first asked, not before.
//
//     linux_host::ModuleIndex index(root);
//     if (auto module = index.lookUp("usb:v1A86p7523d0264dcFF...").serialModule)
//         loaded = index.isLoaded(*module);
#pragma once

#include "root_folder.h"

#include <map>
#include <optional>
#include <string>
#include <string_view>

struct kmod_ctx;

namespace linux_host {

class ModuleIndex {
public:
    // The root must outlive the index. library is the libkmod to load (a
    // test may name one that is not there).
    explicit ModuleIndex(const RootFolder &root, const char *library = "libkmod.so.2");
    ~ModuleIndex();
    ModuleIndex(const ModuleIndex &) = delete;
    ModuleIndex &operator=(const ModuleIndex &) = delete;

    // The running kernel's release, or nothing when proc/ does not tell.
    const std::optional<std::string> &release();
    // Whether the index could be read whole. When not, problem() says why.
    bool present();
    // "lib/modules/6.1.0-61-amd64/modules.alias.bin: Not a regular file"
    const std::string &problem();

    struct Lookup {
        std::optional<std::string> serialModule;  // the first match that makes ttys
        bool anyModule = false;                   // whether any module matches
    };
    // The modules whose aliases match the modalias, in the index's order.
    Lookup lookUp(const std::string &modalias);
    // Whether the module is in this kernel, as a file or built in.
    bool hasModule(std::string_view module);
    // Whether the module makes ttys, as it tells itself: it depends on
    // usbserial, or it imports the functions that register a tty driver.
    bool makesTtys(std::string_view module);
    // Whether the module is built in, or loaded: listed in proc/modules, or
    // present in sys/module or as a driver on the USB bus.
    bool isLoaded(std::string_view module);

    // A read that failed (EMFILE, ENOMEM, EIO and the like), not a fact
    // absent: the answers above are then no answers.
    const std::optional<std::string> &failure() const { return failed; }

private:
    enum class State { Unopened, Present, Absent, Unreadable };
    void open();
    void fail(const std::string &what, int error);

    const RootFolder &root;
    const char *library;
    bool releaseRead = false;
    std::optional<std::string> kernelRelease;
    State state = State::Unopened;
    std::string why;
    kmod_ctx *context = nullptr;
    std::map<std::string, Lookup, std::less<>> lookups;
    std::map<std::string, bool, std::less<>> ttyMakers;
    bool loadedRead = false;
    std::string loadedText;  // proc/modules
    std::optional<std::string> failed;
};

// A module's name as the kernel keeps it: '-' as '_'.
std::string moduleName(std::string_view name);

}  // namespace linux_host
