// SPDX-License-Identifier: MIT
// Which device a port belongs to: its USB identity beside the port record,
// gathered in the same walk that fills the records.
#pragma once

#include "ComEnumPorts.h"

#include <cstddef>
#include <cstdint>

// The identity of one port. Texts are 8-bit text in the system's ANSI code
// page, NUL-terminated within their 128 bytes; an empty text and a number of
// -1 are unknown, or do not apply to the device.
struct ComIdentity {
    int32_t nVendorId;          // USB vendor id, 0 to 0xFFFF
    int32_t nProductId;         // USB product id
    int32_t nInterfaceNumber;   // the USB interface the port belongs to
    char szSerialNumber[128];   // of the USB device, never of one of its interfaces
    char szManufacturer[128];   // Windows: the driver's manufacturer; Linux: the device's own
    char szProduct[128];        // the product name the device reports
    char szLocation[128];       // the USB path, "1-1.2:1.0"
    char szHardwareId[128];     // the device's first hardware id, "USB\VID_0403&PID_6001&REV_0600"
};

static_assert(sizeof(ComIdentity) == 652, "three 32-bit numbers and five 128-byte texts");
static_assert(offsetof(ComIdentity, szSerialNumber) == 12);
static_assert(offsetof(ComIdentity, szHardwareId) == 524);

// ComEnumPorts, and with identities not null the identity of each record in
// identities[i] for records[i]: both arrays hold capacity entries. Unlike
// ComEnumPorts, each entry is cleared only as it is filled, and the entries
// after the count answered are left as they were, so that room for many ports
// costs nothing where few are found. The count is the same as ComEnumPorts
// answers.
int32_t ComEnumPortsWithIdentity(ComInfo *records, ComIdentity *identities, int32_t capacity, int32_t verify);

// What else a port is known by, beside its identity. Texts are
// NUL-terminated within their fields; an empty text is unknown, or does not
// apply to the port.
struct ComOtherNames {
    int32_t bBluetoothIncoming;    // 1 for a Bluetooth port that waits for a device to call it, else 0
    char szInterfaceName[128];     // ANSI code page: the USB interface's own name, where its device's differs
    char szBluetoothAddress[18];   // the far end of an outgoing Bluetooth port, "98:d3:31:fc:12:34"
    char szBluetoothName[248];     // UTF-8, as Windows stores it: the paired device's name
};

static_assert(sizeof(ComOtherNames) == 400, "a 32-bit flag and texts of 128, 18 and 248 bytes, padded to 4");
static_assert(offsetof(ComOtherNames, szInterfaceName) == 4);
static_assert(offsetof(ComOtherNames, szBluetoothAddress) == 132);
static_assert(offsetof(ComOtherNames, szBluetoothName) == 150);

// ComEnumPortsWithIdentity, and with names not null what else each port is
// known by in names[i] for records[i]. names holds capacity entries, each
// cleared only as it is filled, as the identities are. Only Windows 2000 and
// later tell names; Windows Vista and later tell interface names. With verify
// and openErrors not null no port is dropped: openErrors[i] receives the
// Win32 error of opening records[i] alone, ERROR_SUCCESS for a port that
// opened. openErrors holds capacity entries; without verify nothing is opened
// and it is not written.
int32_t ComEnumPortsWithNames(ComInfo *records, ComIdentity *identities, ComOtherNames *names, uint32_t *openErrors,
                              int32_t capacity, int32_t verify);

// The driver of a port. Texts are 8-bit text in the system's ANSI code page,
// NUL-terminated within their fields; an empty text is unknown.
struct ComDriver {
    char szService[128];   // the driver's service, "FTDIBUS", "usbser"
    char szProvider[128];  // who wrote the driver package, "FTDI"
    char szVersion[128];   // "2.12.36.4"
    char szDate[12];       // "2021-06-17", ISO 8601, where Windows stores 6-17-2021
};

static_assert(sizeof(ComDriver) == 396, "three 128-byte texts and a 12-byte date");
static_assert(offsetof(ComDriver, szDate) == 384);

// ComEnumPortsWithNames, and with drivers not null the driver of each port in
// drivers[i] for records[i]. drivers holds capacity entries, each cleared only
// as it is filled. Only Windows 2000 and later tell drivers.
int32_t ComEnumPortsWithDrivers(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                                uint32_t *openErrors, int32_t capacity, int32_t verify);
