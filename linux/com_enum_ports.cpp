// SPDX-License-Identifier: MIT
// ComEnumPorts in the Linux programs: the ports of this machine's sysfs, for
// the window's count-then-fill scan.
#include "ComEnumPorts.h"

#include "linux_port_source.h"

int32_t ComEnumPorts(ComInfo *records, int32_t capacity, int32_t verify) {
    static const linux_host::RootFolder root("/");
    return linux_host::enumeratePorts(root, records, capacity, verify);
}
