// SPDX-License-Identifier: MIT
/* Device property keys and types, the subset that the port enumeration uses,
 * for building it on Linux. Names and values follow Microsoft's public
 * documentation. */
#ifndef VESTREL_WIN32_DEVPROPDEF_H
#define VESTREL_WIN32_DEVPROPDEF_H

#include <windows.h>

typedef ULONG DEVPROPTYPE, *PDEVPROPTYPE;
typedef ULONG DEVPROPID;

typedef struct _DEVPROPKEY {
    GUID fmtid;
    DEVPROPID pid;
} DEVPROPKEY, *PDEVPROPKEY;

#define DEVPROP_TYPE_STRING 0x00000012

#endif
