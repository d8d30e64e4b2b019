// SPDX-License-Identifier: MIT
// The Windows programs' ports, through the Win32 enumeration, their
// statuses first from the handle table.
#include "enumeration_scan.h"

PortSource &systemPortSource() {
    static EnumerationPortSource source(HolderLookUp::HandleTable);
    return source;
}
