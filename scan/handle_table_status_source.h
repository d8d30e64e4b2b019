// SPDX-License-Identifier: MIT
// Each port's status on Windows, from the system's handle table: busy with
// the processes that hold it, without opening it. Where the table cannot be
// read, the verifying open tells, as it does without a source.
//
//     HandleTableStatusSource source;
//     const PortStatusSource *before = setPortStatusSource(&source);
#pragma once

#include "port_status_source.h"

#include <cstdint>
#include <string>
#include <vector>

class HandleTableStatusSource final : public PortStatusSource {
public:
    // How long a handle's name may take before its process counts as unseen.
    explicit HandleTableStatusSource(uint32_t nameTimeLimitMs = 100) : nameTimeLimitMs(nameTimeLimitMs) {}

    // Port names taken from paths of the form \\.\COM3.
    std::vector<PortStatus> statusesOf(const std::vector<std::string> &devicePaths,
                                       const uint32_t *openErrors) const override;
    // A port with holders is busy, whatever its open said. One without is
    // free where every process was seen and the system names its device;
    // else it is what the verifying open said, with the unseen processes
    // counted.
    std::vector<PortStatus> statusesOfNamedPorts(const std::vector<std::string> &devicePaths,
                                                 const std::vector<std::string> &portNames,
                                                 const uint32_t *openErrors) const override;

private:
    uint32_t nameTimeLimitMs;
};
