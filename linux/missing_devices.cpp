// SPDX-License-Identifier: MIT
#include "missing_devices.h"

namespace linux_host {

std::vector<MissingDevice> findMissingDevices(const RootFolder &) { return {}; }

}  // namespace linux_host
