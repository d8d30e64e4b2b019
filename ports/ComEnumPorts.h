// SPDX-License-Identifier: MIT
// Finds the serial ports of the machine and fills fixed-size port records.
#pragma once

#include <cstddef>
#include <cstdint>

// One port. Every text is 8-bit text in the system's ANSI code page,
// NUL-terminated within its 128 bytes; a field nothing wrote stays all zero.
struct ComInfo {
    int32_t bUsbDevice;       // 1 for a port of a USB device, else 0
    char szDevicePath[128];   // the path that opens the port
    char szPortName[128];     // COM3
    char szFriendlyName[128]; // the display name
    char szDescription[128];  // the device description
};

// Callers allocate arrays of this exact layout.
static_assert(sizeof(ComInfo) == 516, "ComInfo is a 32-bit flag and four 128-byte texts");
static_assert(offsetof(ComInfo, bUsbDevice) == 0);
static_assert(offsetof(ComInfo, szDevicePath) == 4);
static_assert(offsetof(ComInfo, szPortName) == 132);
static_assert(offsetof(ComInfo, szFriendlyName) == 260);
static_assert(offsetof(ComInfo, szDescription) == 388);

// With capacity 0 (records may be null) counts the ports and stores nothing.
// With a positive capacity clears the records, fills them and answers how many
// at the front are valid, never more than capacity. A non-zero verify keeps
// only ports that open exclusively right now. A negative capacity answers 0
// and touches nothing. The count of a first call is an estimate for sizing the
// second: ports come and go, and duplicates merge.
int32_t ComEnumPorts(ComInfo *records, int32_t capacity, int32_t verify);
