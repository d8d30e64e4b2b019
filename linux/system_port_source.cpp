// SPDX-License-Identifier: MIT
// The Linux programs' ports: this machine's, below "/".
#include "linux_port_source.h"

PortSource &systemPortSource() {
    static linux_host::LinuxPortSource source("/");
    return source;
}
