// SPDX-License-Identifier: MIT
// Each port's status as this system tells it, without opening a port. A
// system that can tell (Linux, from its device nodes and processes) installs
// its source at start-up; without one, only the verifying open tells, as on
// Windows.
#pragma once

#include "port_status.h"

#include <cstdint>
#include <string>
#include <vector>

class PortStatusSource {
public:
    virtual ~PortStatusSource() = default;
    // As lookUpPortStatuses answers.
    virtual std::vector<PortStatus> statusesOf(const std::vector<std::string> &devicePaths,
                                               const uint32_t *openErrors) const = 0;
    // The same where the ports have names beside their paths (COM5 for
    // \\?\ftdibus#...): portNames[i] names devicePaths[i], or is empty. A
    // system whose ports have no names of their own answers statusesOf.
    virtual std::vector<PortStatus> statusesOfNamedPorts(const std::vector<std::string> &devicePaths,
                                                         const std::vector<std::string> &portNames,
                                                         const uint32_t *openErrors) const {
        (void)portNames;
        return statusesOf(devicePaths, openErrors);
    }
};

// The source that lookups ask from now on; null for none. Answers the one before.
const PortStatusSource *setPortStatusSource(const PortStatusSource *source);

// The statuses of ports, in the order of their device paths. openErrors is
// null when the ports were not verified, else the verifying open's Win32 error
// for each port.
std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths, const uint32_t *openErrors);
// The same, with each port's name beside its path.
std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths,
                                           const std::vector<std::string> &portNames, const uint32_t *openErrors);
