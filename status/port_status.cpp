// SPDX-License-Identifier: MIT
#include "port_status.h"

#ifdef _WIN32
#include <windows.h>

static_assert(win32_error::success == ERROR_SUCCESS && win32_error::fileNotFound == ERROR_FILE_NOT_FOUND &&
              win32_error::accessDenied == ERROR_ACCESS_DENIED && win32_error::generalFailure == ERROR_GEN_FAILURE &&
              win32_error::sharingViolation == ERROR_SHARING_VIOLATION);
#endif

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
    if (error == win32_error::success)
        status.state = PortState::Free;
    else if (error == win32_error::accessDenied || error == win32_error::sharingViolation)
        status.state = PortState::Busy;
    return status;
}

std::vector<PortStatus> statusesFromOpens(size_t count, const uint32_t *openErrors) {
    std::vector<PortStatus> statuses(count);
    if (openErrors)
        for (size_t i = 0; i < count; ++i) statuses[i] = statusFromOpen(openErrors[i]);
    return statuses;
}
