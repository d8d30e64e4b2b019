// SPDX-License-Identifier: MIT
// Statuses as test failures show them: by name, not as bytes.
#pragma once

#include "port_status.h"

#include <ostream>

inline void PrintTo(PortState state, std::ostream *os) { *os << portStateName(state); }

inline void PrintTo(const PortStatus &status, std::ostream *os) {
    *os << portStateName(status.state);
    for (const PortHolder &holder : status.holders) *os << " [" << holder.pid << " " << holder.command << "]";
    if (status.access) *os << " (" << *status.access << ")";
}
