// SPDX-License-Identifier: MIT
// setupapi.dll, bound at run time, so that the programs start on systems
// without it: one binding for every search of the device database. The
// library is loaded at the first call that needs it and stays loaded; each
// group of entries is looked up at its group's first use, and an entry that
// is missing stays missing. Callers test the pointers they need.
#pragma once

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstddef>
#include <cstring>

// The COM-port device interface class, {86E0D1E0-8089-11D0-9CE4-08003E301F73}.
inline const GUID GUID_CLASS_COMPORT_EX = {
    0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
// The setup classes whose devices name their port in "PortName": serial
// ports, and modems, USB modems and phones among them.
inline const GUID GUID_DEVCLASS_PORTS = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
inline const GUID GUID_DEVCLASS_MODEM = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

extern HMODULE hDll;
// The device-interface walk's six, looked up as the library is loaded.
extern decltype(&SetupDiGetClassDevsA) PSetupDiGetClassDevs;
extern decltype(&SetupDiOpenDevRegKey) PSetupDiOpenDevRegKey;
extern decltype(&SetupDiEnumDeviceInterfaces) PSetupDiEnumDeviceInterfaces;
extern decltype(&SetupDiGetDeviceInterfaceDetailA) PSetupDiGetDeviceInterfaceDetail;
extern decltype(&SetupDiGetDeviceRegistryPropertyA) PSetupDiGetDeviceRegistryProperty;
extern decltype(&SetupDiDestroyDeviceInfoList) PSetupDiDestroyDeviceInfoList;
// A device's place in the tree and its identity (BindIdentityCalls): Windows
// 2000 and XP lack the property call.
extern decltype(&SetupDiGetDeviceInstanceIdA) PSetupDiGetDeviceInstanceId;
extern decltype(&SetupDiGetDevicePropertyW) PSetupDiGetDeviceProperty;
extern decltype(&CM_Get_Parent) PCM_Get_Parent;
extern decltype(&CM_Get_Device_IDA) PCM_Get_Device_ID;
// An interface's own name (BindNameCalls), which Windows 2000 and XP lack.
extern decltype(&CM_Get_DevNode_PropertyW) PCM_Get_DevNode_Property;
// The devices of a set and whether each runs (BindDeviceSetCalls).
extern decltype(&SetupDiEnumDeviceInfo) PSetupDiEnumDeviceInfo;
extern decltype(&CM_Get_DevNode_Status) PCM_Get_DevNode_Status;

// Loads the library, once it can be, with the walk's six; answers whether
// it is loaded. A library that cannot be loaded is tried again at the next call.
bool LoadSetupApi();
// Whether the library and all of the walk's six are there.
bool BindSetupApi();
// Each called only once the library is loaded.
void BindIdentityCalls();
void BindNameCalls();
void BindDeviceSetCalls();

// A text property into a 256-byte buffer. A property that does not fit
// fails, and leaves the text empty; one stored without its terminator is cut
// to stay terminated.
bool QueryTextProperty(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, DWORD property, char (&text)[256]);

// A REG_MULTI_SZ property: texts ended by a NUL each and one more NUL. A list
// that does not fit fails, and leaves none; one stored without its last NULs
// gets them. Answers whether it holds a text.
template <size_t size> bool QueryMultiText(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, DWORD property,
                                           char (&texts)[size]) {
    std::memset(texts, 0, size);
    if (!PSetupDiGetDeviceRegistryProperty(hDevInfo, devInfo, property, nullptr, reinterpret_cast<PBYTE>(texts),
                                           size - 2, nullptr)) {
        std::memset(texts, 0, size);  // a failed read may leave bytes
        return false;
    }
    return texts[0] != '\0';
}
