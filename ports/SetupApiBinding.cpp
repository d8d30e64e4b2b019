// SPDX-License-Identifier: MIT
#include "SetupApiBinding.h"

HMODULE hDll = nullptr;
decltype(&SetupDiGetClassDevsA) PSetupDiGetClassDevs = nullptr;
decltype(&SetupDiOpenDevRegKey) PSetupDiOpenDevRegKey = nullptr;
decltype(&SetupDiEnumDeviceInterfaces) PSetupDiEnumDeviceInterfaces = nullptr;
decltype(&SetupDiGetDeviceInterfaceDetailA) PSetupDiGetDeviceInterfaceDetail = nullptr;
decltype(&SetupDiGetDeviceRegistryPropertyA) PSetupDiGetDeviceRegistryProperty = nullptr;
decltype(&SetupDiDestroyDeviceInfoList) PSetupDiDestroyDeviceInfoList = nullptr;
decltype(&SetupDiGetDeviceInstanceIdA) PSetupDiGetDeviceInstanceId = nullptr;
decltype(&SetupDiGetDevicePropertyW) PSetupDiGetDeviceProperty = nullptr;
decltype(&CM_Get_Parent) PCM_Get_Parent = nullptr;
decltype(&CM_Get_Device_IDA) PCM_Get_Device_ID = nullptr;
decltype(&CM_Get_DevNode_PropertyW) PCM_Get_DevNode_Property = nullptr;
decltype(&SetupDiEnumDeviceInfo) PSetupDiEnumDeviceInfo = nullptr;
decltype(&CM_Get_DevNode_Status) PCM_Get_DevNode_Status = nullptr;

namespace {

bool identityBound = false, namesBound = false, deviceSetBound = false;

template <typename Entry> void LookUp(Entry &entry, const char *name) {
    entry = reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(hDll, name)));
}

}  // namespace

bool LoadSetupApi() {
    if (hDll == nullptr) {
        hDll = LoadLibraryA("setupapi.dll");
        if (hDll == nullptr) return false;  // the next call tries again
        LookUp(PSetupDiGetClassDevs, "SetupDiGetClassDevsA");
        LookUp(PSetupDiOpenDevRegKey, "SetupDiOpenDevRegKey");
        LookUp(PSetupDiEnumDeviceInterfaces, "SetupDiEnumDeviceInterfaces");
        LookUp(PSetupDiGetDeviceInterfaceDetail, "SetupDiGetDeviceInterfaceDetailA");
        LookUp(PSetupDiGetDeviceRegistryProperty, "SetupDiGetDeviceRegistryPropertyA");
        LookUp(PSetupDiDestroyDeviceInfoList, "SetupDiDestroyDeviceInfoList");
    }
    return true;
}

bool BindSetupApi() {
    return LoadSetupApi() && PSetupDiGetClassDevs && PSetupDiOpenDevRegKey && PSetupDiEnumDeviceInterfaces &&
           PSetupDiGetDeviceInterfaceDetail && PSetupDiGetDeviceRegistryProperty && PSetupDiDestroyDeviceInfoList;
}

void BindIdentityCalls() {
    if (identityBound) return;
    identityBound = true;
    LookUp(PSetupDiGetDeviceInstanceId, "SetupDiGetDeviceInstanceIdA");
    LookUp(PSetupDiGetDeviceProperty, "SetupDiGetDevicePropertyW");
    LookUp(PCM_Get_Parent, "CM_Get_Parent");
    LookUp(PCM_Get_Device_ID, "CM_Get_Device_IDA");
}

void BindNameCalls() {
    if (namesBound) return;
    namesBound = true;
    LookUp(PCM_Get_DevNode_Property, "CM_Get_DevNode_PropertyW");
}

void BindDeviceSetCalls() {
    if (deviceSetBound) return;
    deviceSetBound = true;
    LookUp(PSetupDiEnumDeviceInfo, "SetupDiEnumDeviceInfo");
    LookUp(PCM_Get_DevNode_Status, "CM_Get_DevNode_Status");
}

bool QueryTextProperty(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, DWORD property, char (&text)[256]) {
    std::memset(text, 0, sizeof text);
    if (!PSetupDiGetDeviceRegistryProperty(hDevInfo, devInfo, property, nullptr, reinterpret_cast<PBYTE>(text),
                                           sizeof text, nullptr)) {
        text[0] = '\0';  // a failed read may leave bytes
        return false;
    }
    text[sizeof text - 1] = '\0';
    return true;
}
