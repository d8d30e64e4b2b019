// SPDX-License-Identifier: MIT
// Finds the present USB devices that look like serial adapters but have no
// COM port, and why, into fixed-size records: Windows 2000 and later.
#pragma once

#include <cstddef>
#include <cstdint>

// Why a device has no COM port, as Windows tells it.
enum ComMissingReason : int32_t {
    ComMissingUnknown = 0,      // Windows does not tell
    ComMissingNoDriver = 1,     // no driver is installed for it (code 28 or 1, or a failed install)
    ComMissingDisabled = 2,     // it is disabled (code 22, or its configuration flags)
    ComMissingFailedStart = 3,  // its driver did not start (code 10)
    ComMissingProblem = 4,      // another problem code, in nProblemCode
    ComMissingOtherDriver = 5,  // it runs, under a driver that made no COM port
};

// One device. Texts are 8-bit text in the system's ANSI code page,
// NUL-terminated within their fields; an empty text and a number of -1 are
// unknown.
struct ComMissingDevice {
    int32_t nVendorId;           // USB vendor id, 0 to 0xFFFF
    int32_t nProductId;
    int32_t nInterfaceNumber;    // the interface that should have been a port; -1: the device
    int32_t nReason;             // a ComMissingReason
    int32_t bProblemKnown;       // 1 when nProblemCode is the device's problem code in Device Manager
    uint32_t nProblemCode;       // CM_PROB_FAILED_INSTALL (28), ...; 0 when not known
    char szInstanceId[256];      // USB\VID_0403&PID_6001\A50285BI (instance ids run to 200 characters)
    char szSerialNumber[128];
    char szManufacturer[128];    // the driver's manufacturer, where a driver is installed
    char szProduct[128];         // the device description
    char szLocation[128];        // the USB path, "1-1.2"
    char szService[128];         // the driver's service, where a driver is installed: "FTDIBUS"
    char szExpectedDriver[128];  // the driver its chip needs: "FTDI VCP", or "usbser" for a CDC interface
};

static_assert(sizeof(ComMissingDevice) == 1048, "six 32-bit numbers, a 256-byte text and six 128-byte texts");
static_assert(offsetof(ComMissingDevice, szInstanceId) == 24);
static_assert(offsetof(ComMissingDevice, szExpectedDriver) == 920);

// With capacity 0 (devices may be null) counts the devices and stores
// nothing. With a positive capacity clears the records, fills them and
// answers how many at the front are valid, never more than capacity. A
// negative capacity answers 0 and touches nothing. A device is listed once,
// whatever its interfaces and the driver's devices below it; one that has a
// COM port anywhere below it is never listed. Every failure of the system
// shows only as fewer devices, or a reason less told: where the COM ports or
// the devices' ids and places cannot all be read, none is listed. The count
// of a first call is an estimate for sizing the second.
int32_t ComFindMissingDevices(ComMissingDevice *devices, int32_t capacity);

// ComFindMissingDevices, and with readError not null whether it could look:
// ERROR_SUCCESS, or where the COM ports or the devices could not all be read
// (and so none is listed), the Win32 error of the read that failed, or
// ERROR_GEN_FAILURE where that read told none. The older generations, which
// have no device tree to ask, have nothing missing.
int32_t ComFindMissingDevicesWithReadError(ComMissingDevice *devices, int32_t capacity, uint32_t *readError);
