// SPDX-License-Identifier: MIT
#include "node_status_source.h"

#include <windows.h>

namespace linux_host {

NodeStatusSource::NodeStatusSource(const RootFolder &root, const UserAccounts *accounts) : reader(root, accounts) {}

std::vector<PortStatus> NodeStatusSource::statusesOf(const std::vector<std::string> &devicePaths,
                                                     const uint32_t *openErrors) const {
    std::vector<PortStatus> statuses = reader.read(devicePaths);
    for (size_t i = 0; i < statuses.size() && openErrors; ++i) {
        // A port that looks free but did not open alone is held by someone this
        // user may not see; any other refusal the lookup cannot explain.
        if (openErrors[i] != ERROR_SUCCESS && statuses[i].state == PortState::Free)
            statuses[i] = openErrors[i] == ERROR_SHARING_VIOLATION ? PortStatus{PortState::Busy, {}, {}} : PortStatus{};
    }
    return statuses;
}

}  // namespace linux_host
