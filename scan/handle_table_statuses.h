// SPDX-License-Identifier: MIT
// Each port's status on Windows, from the system's handle table: busy with
// the processes that hold it, without opening it. Where the table cannot be
// read, the verifying open tells, as it does without the table.
//
//     std::vector<PortStatus> statuses = HandleTableStatuses().statusesOf(paths, names, openErrors);
#pragma once

#include "port_status.h"

#include <cstdint>
#include <string>
#include <vector>

class HandleTableStatuses {
public:
    // How long a handle's name may take before its process counts as unseen.
    explicit HandleTableStatuses(uint32_t nameTimeLimitMs = 100) : nameTimeLimitMs(nameTimeLimitMs) {}

    // A port with holders is busy, whatever its open said. One without is
    // free where every process was seen and the system names its device;
    // else it is what the verifying open said, with the unseen processes
    // counted. portNames[i] names devicePaths[i], or is empty: then a path
    // of the form \\.\COM3 names it.
    std::vector<PortStatus> statusesOf(const std::vector<std::string> &devicePaths,
                                       const std::vector<std::string> &portNames, const uint32_t *openErrors) const;

private:
    uint32_t nameTimeLimitMs;
};
