// SPDX-License-Identifier: MIT
#include "missing_scan.h"

#include "host_facts.h"

std::vector<MissingDevice> findMissingDevices() {
    if (HostFacts *facts = hostFacts()) return facts->missingDevices();
    return {};
}
