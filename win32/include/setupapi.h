// SPDX-License-Identifier: MIT
/* The subset of the device-setup API (setupapi.dll) that the port enumeration
 * uses, for building it on Linux. Names, types and values follow Microsoft's
 * public documentation. The enumeration binds these entries at run time through
 * LoadLibraryA and GetProcAddress, as it must on Windows. */
#ifndef VESTREL_WIN32_SETUPAPI_H
#define VESTREL_WIN32_SETUPAPI_H

#include <devpropdef.h>
#include <windows.h>

typedef PVOID HDEVINFO;

typedef struct _SP_DEVINFO_DATA {
    DWORD cbSize;
    GUID ClassGuid;
    DWORD DevInst;
    ULONG_PTR Reserved;
} SP_DEVINFO_DATA, *PSP_DEVINFO_DATA;

typedef struct _SP_DEVICE_INTERFACE_DATA {
    DWORD cbSize;
    GUID InterfaceClassGuid;
    DWORD Flags;
    ULONG_PTR Reserved;
} SP_DEVICE_INTERFACE_DATA, *PSP_DEVICE_INTERFACE_DATA;

typedef struct _SP_DEVICE_INTERFACE_DETAIL_DATA_A {
    DWORD cbSize;
    CHAR DevicePath[ANYSIZE_ARRAY];
} SP_DEVICE_INTERFACE_DETAIL_DATA_A, *PSP_DEVICE_INTERFACE_DETAIL_DATA_A;

#define DIGCF_DEFAULT 0x01
#define DIGCF_PRESENT 0x02
#define DIGCF_ALLCLASSES 0x04
#define DIGCF_PROFILE 0x08
#define DIGCF_DEVICEINTERFACE 0x10

#define SPINT_ACTIVE 0x01

#define SPDRP_DEVICEDESC 0x00
#define SPDRP_HARDWAREID 0x01
#define SPDRP_COMPATIBLEIDS 0x02
#define SPDRP_SERVICE 0x04
#define SPDRP_CONFIGFLAGS 0x0A
#define SPDRP_MFG 0x0B
#define SPDRP_FRIENDLYNAME 0x0C
#define SPDRP_LOCATION_INFORMATION 0x0D
#define SPDRP_LOCATION_PATHS 0x23

#define DICS_FLAG_GLOBAL 0x01
#define DIREG_DEV 0x01
#define DIREG_DRV 0x02

#define ERROR_INVALID_USER_BUFFER 1784
#define ERROR_KEY_DOES_NOT_EXIST 0xE0000208u

#ifdef __cplusplus
extern "C" {
#endif

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *ClassGuid, PCSTR Enumerator, HWND hwndParent,
                                     DWORD Flags);
BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO DeviceInfoSet, DWORD MemberIndex, PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        const GUID *InterfaceClassGuid, DWORD MemberIndex,
                                        PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData);
BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO DeviceInfoSet,
                                             PSP_DEVICE_INTERFACE_DATA DeviceInterfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A DeviceInterfaceDetailData,
                                             DWORD DeviceInterfaceDetailDataSize, PDWORD RequiredSize,
                                             PSP_DEVINFO_DATA DeviceInfoData);
BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                              DWORD Property, PDWORD PropertyRegDataType,
                                              PBYTE PropertyBuffer, DWORD PropertyBufferSize,
                                              PDWORD RequiredSize);
HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData, DWORD Scope,
                                 DWORD HwProfile, DWORD KeyType, REGSAM samDesired);
BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO DeviceInfoSet);
BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                        PSTR DeviceInstanceId, DWORD DeviceInstanceIdSize, PDWORD RequiredSize);
/* Windows Vista and later. */
BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO DeviceInfoSet, PSP_DEVINFO_DATA DeviceInfoData,
                                      const DEVPROPKEY *PropertyKey, DEVPROPTYPE *PropertyType,
                                      PBYTE PropertyBuffer, DWORD PropertyBufferSize, PDWORD RequiredSize,
                                      DWORD Flags);

#ifdef __cplusplus
}
#endif

#endif
