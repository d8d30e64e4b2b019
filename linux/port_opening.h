// SPDX-License-Identifier: MIT
// Whether a port opens for this program alone right now, as a verifying scan
// asks: the node opened below a root folder, answered by the Win32 error
// Windows would give, so that both systems' verifications read alike.
//
//     linux_host::PortOpening opening(root);
//     uint32_t error = opening.openAlone("/dev/ttyUSB0");
#pragma once

#include "device_holders.h"
#include "root_folder.h"

#include <cstdint>
#include <optional>
#include <string_view>

namespace linux_host {

class PortOpening {
public:
    // The root must outlive it.
    explicit PortOpening(const RootFolder &root) : root(root) {}

    // Opens "/dev/<name>" for reading and writing, a character device and
    // nothing else, and closes it again: win32_error::success, or why not. A
    // device another process has open, locks or holds in exclusive mode is a
    // sharing violation. The processes' open files are read at the first
    // call, once for all the ports of a scan.
    uint32_t openAlone(std::string_view path);

    // As openAlone, but keeps the device open and answers its descriptor in fd.
    uint32_t openAndKeep(std::string_view path, int &fd);

private:
    const RootFolder &root;
    bool deviceUseRead = false;
    std::optional<DeviceUse> deviceUse;
};

}  // namespace linux_host
