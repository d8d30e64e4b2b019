// SPDX-License-Identifier: MIT
// Each port's status as this system tells it, without opening a port.
#pragma once

#include "port_status.h"

#include <cstdint>
#include <string>
#include <vector>

// The statuses of ports, in the order of their device paths. openErrors is
// null when the ports were not verified, else the verifying open's Win32 error
// for each port.
std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths, const uint32_t *openErrors);
