// SPDX-License-Identifier: MIT
/* The configuration manager calls that the port enumeration uses, for building
 * it on Linux. Names, types and values follow Microsoft's public
 * documentation; setupapi.dll exports these entries since Windows 2000. */
#ifndef VESTREL_WIN32_CFGMGR32_H
#define VESTREL_WIN32_CFGMGR32_H

#include <devpropdef.h>
#include <windows.h>

typedef DWORD DEVINST, *PDEVINST;
typedef DWORD CONFIGRET;

#define MAX_DEVICE_ID_LEN 200

#define CR_SUCCESS 0x00000000
#define CR_INVALID_POINTER 0x00000003
#define CR_INVALID_FLAG 0x00000004
#define CR_INVALID_DEVNODE 0x00000005
#define CR_NO_SUCH_DEVNODE 0x0000000D
#define CR_FAILURE 0x00000013
#define CR_BUFFER_SMALL 0x0000001A
#define CR_NO_SUCH_VALUE 0x00000025

/* Status bits and problem codes of CM_Get_DevNode_Status. */
#define DN_DRIVER_LOADED 0x00000002
#define DN_STARTED 0x00000008
#define DN_HAS_PROBLEM 0x00000400

#define CM_PROB_NOT_CONFIGURED 0x00000001
#define CM_PROB_FAILED_START 0x0000000A
#define CM_PROB_DISABLED 0x00000016
#define CM_PROB_FAILED_INSTALL 0x0000001C

#ifdef __cplusplus
extern "C" {
#endif

CONFIGRET WINAPI CM_Get_Parent(PDEVINST pdnDevInst, DEVINST dnDevInst, ULONG ulFlags);
CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST dnDevInst, PCHAR Buffer, ULONG BufferLen, ULONG ulFlags);
CONFIGRET WINAPI CM_Get_DevNode_Status(ULONG *pulStatus, ULONG *pulProblemNumber, DEVINST dnDevInst,
                                       ULONG ulFlags);
/* Windows Vista and later. */
CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST dnDevInst, const DEVPROPKEY *PropertyKey,
                                          DEVPROPTYPE *PropertyType, PBYTE PropertyBuffer,
                                          PULONG PropertyBufferSize, ULONG ulFlags);

#ifdef __cplusplus
}
#endif

#endif
