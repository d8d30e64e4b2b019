// SPDX-License-Identifier: MIT
// The Windows programs' ports, through the Win32 enumeration; also those of
// the Linux tests' programs over a simulated machine.
#include "enumeration_scan.h"

PortSource &systemPortSource() {
    static EnumerationPortSource source;
    return source;
}
