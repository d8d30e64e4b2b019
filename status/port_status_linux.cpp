// SPDX-License-Identifier: MIT
// Linux: each port's device node and the processes that hold it, read below
// the host machine's root. A machine that is no Linux host (the tests'
// simulated Windows) has only the verifying open to tell, as Windows has.
#include "device_node_status.h"
#include "host_machine.h"
#include "port_status_lookup.h"

std::vector<PortStatus> lookUpPortStatuses(const std::vector<std::string> &devicePaths, const uint32_t *openErrors) {
    const auto *host = dynamic_cast<const win32::HostMachine *>(&win32::currentMachine());
    if (host == nullptr) return statusesFromOpens(devicePaths.size(), openErrors);

    win32::RootFolder root(host->rootFolder());
    DeviceNodeStatus reader(root);
    std::vector<PortStatus> statuses = reader.read(devicePaths);
    for (size_t i = 0; i < statuses.size() && openErrors; ++i) {
        // A port that looks free but did not open alone is held by someone this
        // user may not see; any other refusal the lookup cannot explain.
        if (openErrors[i] != ERROR_SUCCESS && statuses[i].state == PortState::Free)
            statuses[i] = openErrors[i] == ERROR_SHARING_VIOLATION ? PortStatus{PortState::Busy, {}, {}} : PortStatus{};
    }
    return statuses;
}
