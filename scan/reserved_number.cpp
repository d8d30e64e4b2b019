// SPDX-License-Identifier: MIT
#include "reserved_number.h"

// Turns a reserved number's state into its fixed word; a value outside the enum also reads as
// stale.
const char *reservedStateName(ReservedState state) {
    switch (state) {
    case ReservedState::Present: return "present";
    case ReservedState::Absent: return "absent";
    case ReservedState::Stale: break;
    }
    return "stale";
}
