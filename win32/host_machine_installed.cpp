// SPDX-License-Identifier: MIT
// The machine of the programs: this Linux host, with its real serial ports,
// installed before main runs. Only the programs link this; every other binary
// starts with no machine, and its first call stops it.
#include "host_machine.h"

namespace {

win32::HostMachine host("/");
const bool installed = (win32::setMachine(&host), true);

}  // namespace
