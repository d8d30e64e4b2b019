// SPDX-License-Identifier: MIT
#include "installed_host.h"

namespace linux_host {

InstalledHost::InstalledHost(const std::string &root, const UserAccounts *accounts)
    : host(root), statuses(host.folder(), accounts), previousMachine(win32::setMachine(&host)),
      previousFacts(setHostFacts(&host)), previousStatuses(setPortStatusSource(&statuses)) {}

InstalledHost::~InstalledHost() {
    setPortStatusSource(previousStatuses);
    setHostFacts(previousFacts);
    win32::setMachine(previousMachine);
}

}  // namespace linux_host
