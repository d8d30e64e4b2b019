// SPDX-License-Identifier: MIT
#include "handle_table_statuses.h"

#include "ComPortHolders.h"
#include "record_text.h"

#include <windows.h>

#include <string_view>

std::vector<PortStatus> HandleTableStatuses::statusesOf(const std::vector<std::string> &devicePaths,
                                                        const std::vector<std::string> &portNames,
                                                        const uint32_t *openErrors) const {
    std::vector<PortStatus> statuses = statusesFromOpens(devicePaths.size(), openErrors);
    std::vector<ComPortToFind> ports(devicePaths.size());
    // A port without a name of its own is named by a path of the form \\.\COM3.
    std::vector<std::string> names(devicePaths.size());
    for (size_t i = 0; i < names.size(); ++i) {
        names[i] = i < portNames.size() ? portNames[i] : std::string();
        if (names[i].empty() && std::string_view(devicePaths[i]).starts_with("\\\\.\\")) names[i] = devicePaths[i].substr(4);
    }
    for (size_t i = 0; i < ports.size(); ++i) ports[i] = {names[i].c_str(), devicePaths[i].c_str(), 0};
    // Few ports have more than one holder: room for four each, and a second
    // search where more were found.
    std::vector<ComPortHolder> holders(4 * ports.size() + 4);
    ComHolderSearch search{};
    int32_t stored = 0;
    for (int attempt = 0; attempt < 2; ++attempt) {
        stored = ComFindPortHolders(ports.data(), static_cast<int32_t>(ports.size()), holders.data(),
                                    static_cast<int32_t>(holders.size()), nameTimeLimitMs, &search);
        if (search.nHolders <= stored) break;
        holders.resize(static_cast<size_t>(search.nHolders) + 4);
    }
    if (!search.bTableRead) return statuses;

    for (int32_t i = 0; i < stored; ++i) {
        PortStatus &status = statuses[static_cast<size_t>(holders[i].nPort)];
        status.state = PortState::Busy;
        status.holders.push_back({holders[i].nProcessId, std::string(recordField(holders[i].szProgram))});
    }
    for (size_t i = 0; i < statuses.size(); ++i) {
        PortStatus &status = statuses[i];
        const bool opened = openErrors && openErrors[i] == ERROR_SUCCESS;
        // Every process was looked at, and none holds a port whose device has a name.
        if (status.holders.empty() && search.nUnseenProcesses == 0 && ports[i].bNamed &&
            (!openErrors || opened))
            status.state = PortState::Free;
        if (status.state != PortState::Free) status.unseenProcesses = search.nUnseenProcesses;
    }
    return statuses;
}
