// SPDX-License-Identifier: MIT
// The commonest USB serial chips and the driver each needs, on Linux and on
// Windows: what the searches for missing ports fall back on where the system
// itself does not tell. One table for both; a test checks each row's Linux
// driver against a Debian kernel's own module index.
#pragma once

#include <cstddef>
#include <cstdint>

struct SerialChip {
    int32_t vendorId, productId;
    const char *linuxDriver;    // the kernel's module: "ftdi_sio"
    const char *windowsDriver;  // the vendor's driver package: "FTDI VCP"
};

extern const SerialChip SerialChips[];
extern const size_t SerialChipCount;

// The row of the chip, or null for one not in the table.
const SerialChip *FindSerialChip(int32_t vendorId, int32_t productId);
// Whether the vendor makes chips of the table.
bool IsSerialChipVendor(int32_t vendorId);
