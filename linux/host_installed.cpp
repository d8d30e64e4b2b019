// SPDX-License-Identifier: MIT
// The host of the programs: this Linux machine, with its real serial ports,
// installed before main runs. Only the programs link this; every other binary
// starts with no machine, and its first call stops it.
#include "installed_host.h"

namespace {

linux_host::InstalledHost host("/");

}  // namespace
