// SPDX-License-Identifier: MIT
// Windows: no lookup of other processes' handles, so only a verifying open tells.
#include "port_status_lookup.h"

std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths, const uint32_t *openErrors) {
    return statusesFromOpens(devicePaths.size(), openErrors);
}
