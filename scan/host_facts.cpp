// SPDX-License-Identifier: MIT
#include "host_facts.h"

namespace {

HostFacts *installed = nullptr;

}  // namespace

HostFacts *setHostFacts(HostFacts *facts) {
    HostFacts *previous = installed;
    installed = facts;
    return previous;
}

HostFacts *hostFacts() { return installed; }
