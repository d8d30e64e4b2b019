// SPDX-License-Identifier: MIT
#include "port_status.h"
#include "port_status_source.h"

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

namespace {

const PortStatusSource *installedSource = nullptr;

}  // namespace

const PortStatusSource *setPortStatusSource(const PortStatusSource *source) {
    const PortStatusSource *previous = installedSource;
    installedSource = source;
    return previous;
}

std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths, const uint32_t *openErrors) {
    if (installedSource) return installedSource->statusesOf(devicePaths, openErrors);
    return statusesFromOpens(devicePaths.size(), openErrors);
}

std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths,
                                           const std::vector<std::string> &portNames, const uint32_t *openErrors) {
    if (installedSource) return installedSource->statusesOfNamedPorts(devicePaths, portNames, openErrors);
    return statusesFromOpens(devicePaths.size(), openErrors);
}
