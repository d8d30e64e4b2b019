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
    std::vector<PortStatus> statuses;
    statuses.reserve(devicePaths.size());
    for (size_t i = 0; i < devicePaths.size(); ++i) {
        PortStatus status = reader.read(devicePaths[i]);
        // A port that looks free but did not open alone is held by someone this
        // user may not see; any other refusal the lookup cannot explain.
        if (openErrors && openErrors[i] != ERROR_SUCCESS && status.state == PortState::Free)
            status = openErrors[i] == ERROR_SHARING_VIOLATION ? PortStatus{PortState::Busy, {}, {}} : PortStatus{};
        statuses.push_back(std::move(status));
    }
    return statuses;
}
