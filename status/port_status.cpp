// SPDX-License-Identifier: MIT
#include "port_status.h"

#include <windows.h>

const char *portStateName(PortState state) {
    switch (state) {
    case PortState::Free: return "free";
    case PortState::Busy: return "busy";
    case PortState::Denied: return "denied";
    case PortState::Unknown: break;
    }
    return "unknown";
}

PortStatus statusFromOpen(uint32_t error) {
    PortStatus status;
    if (error == ERROR_SUCCESS)
        status.state = PortState::Free;
    else if (error == ERROR_ACCESS_DENIED || error == ERROR_SHARING_VIOLATION)
        status.state = PortState::Busy;
    return status;
}

std::vector<PortStatus> statusesFromOpens(size_t count, const uint32_t *openErrors) {
    std::vector<PortStatus> statuses(count);
    if (openErrors)
        for (size_t i = 0; i < count; ++i) statuses[i] = statusFromOpen(openErrors[i]);
    return statuses;
}
