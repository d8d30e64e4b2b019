// SPDX-License-Identifier: MIT
// USB devices below a root folder that look like serial adapters but have no
// port, each with the reason sysfs, proc/ and the kernel's module index tell.
// Nothing is opened but folders, attributes, links, proc/ and lib/modules
// files, and a claimed device's node with O_PATH to stat it; no udev.
#pragma once

#include "missing_device.h"
#include "root_folder.h"

#include <vector>

namespace linux_host {

// A failure when sys/bus/usb/devices cannot be listed, or is not there on a
// tree without sys/class/tty either: no device tree at all.
MissingSearch findMissingDevices(const RootFolder &root);

}  // namespace linux_host
