// SPDX-License-Identifier: MIT
// The ports' statuses of the Windows programs: from the system's handle
// table, installed before main runs. Only vestrel_ports links this.
#include "handle_table_status_source.h"

namespace {

const HandleTableStatusSource source;
const PortStatusSource *const previous = setPortStatusSource(&source);

}  // namespace
