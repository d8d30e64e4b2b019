// The device-setup calls over the machine's present COM-port interfaces.
#include "handles.h"

#include <cstddef>
#include <cstring>

namespace handles = win32::handles;

namespace {

const GUID comPortClass = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

bool sameGuid(const GUID &a, const GUID &b) { return std::memcmp(&a, &b, sizeof(GUID)) == 0; }

BOOL fail(DWORD error) {
    SetLastError(error);
    return FALSE;
}

// The interface that SetupDiEnumDeviceInterfaces stored in Reserved, or that
// DevInst names (one more than the index, as 0 is no device).
const win32::ComPortInterface *interfaceAt(const handles::DeviceInfoSet &set, ULONG_PTR index) {
    return index < set.interfaces->size() ? &(*set.interfaces)[index] : nullptr;
}

void fillDevInfo(SP_DEVINFO_DATA &data, size_t index) {
    data.ClassGuid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    data.DevInst = static_cast<DWORD>(index + 1);
    data.Reserved = 0;
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *classGuid, PCSTR, HWND, DWORD flags) {
    if (DWORD error = handles::failureOf("SetupDiGetClassDevsA")) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    if (!classGuid && !(flags & DIGCF_ALLCLASSES)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    auto interfaces = std::make_shared<std::vector<win32::ComPortInterface>>();
    // The machine offers COM-port interfaces only: any other class gives an empty set.
    if ((flags & DIGCF_DEVICEINTERFACE) && classGuid && sameGuid(*classGuid, comPortClass))
        *interfaces = win32::currentMachine().comPortInterfaces();
    return handles::addDeviceInfoSet({std::move(interfaces)});
}

BOOL WINAPI SetupDiEnumDeviceInterfaces(HDEVINFO hDevInfo, PSP_DEVINFO_DATA, const GUID *classGuid,
                                        DWORD index, PSP_DEVICE_INTERFACE_DATA interfaceData) {
    if (DWORD error = handles::failureOf("SetupDiEnumDeviceInterfaces")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!classGuid) return fail(ERROR_INVALID_PARAMETER);
    if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (!sameGuid(*classGuid, comPortClass) || index >= set->interfaces->size())
        return fail(ERROR_NO_MORE_ITEMS);
    interfaceData->InterfaceClassGuid = comPortClass;
    interfaceData->Flags = SPINT_ACTIVE;
    interfaceData->Reserved = index;
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceInterfaceDetailA(HDEVINFO hDevInfo, PSP_DEVICE_INTERFACE_DATA interfaceData,
                                             PSP_DEVICE_INTERFACE_DETAIL_DATA_A detail, DWORD detailSize,
                                             PDWORD requiredSize, PSP_DEVINFO_DATA devInfo) {
    if (DWORD error = handles::failureOf("SetupDiGetDeviceInterfaceDetailA")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!interfaceData || interfaceData->cbSize != sizeof(SP_DEVICE_INTERFACE_DATA))
        return fail(ERROR_INVALID_USER_BUFFER);
    const win32::ComPortInterface *device = interfaceAt(*set, interfaceData->Reserved);
    if (!device) return fail(ERROR_INVALID_PARAMETER);
    if (detail && detail->cbSize != sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A))
        return fail(ERROR_INVALID_USER_BUFFER);
    if (devInfo && devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);

    const size_t pathOffset = offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);
    const size_t needed = pathOffset + device->devicePath.size() + 1;
    if (requiredSize) *requiredSize = static_cast<DWORD>(needed);
    if (!detail || detailSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(reinterpret_cast<char *>(detail) + pathOffset, device->devicePath.c_str(),
                device->devicePath.size() + 1);
    if (devInfo) fillDevInfo(*devInfo, interfaceData->Reserved);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO hDevInfo, PSP_DEVINFO_DATA devInfo, DWORD property,
                                              PDWORD type, PBYTE buffer, DWORD bufferSize,
                                              PDWORD requiredSize) {
    if (DWORD error = handles::failureOf("SetupDiGetDeviceRegistryPropertyA")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    const win32::ComPortInterface *device = interfaceAt(*set, devInfo->DevInst - ULONG_PTR{1});
    if (!device) return fail(ERROR_INVALID_PARAMETER);

    const std::optional<std::string> *text = nullptr;
    switch (property) {
    case SPDRP_DEVICEDESC: text = &device->description; break;
    case SPDRP_FRIENDLYNAME: text = &device->friendlyName; break;
    case SPDRP_LOCATION_INFORMATION: text = &device->locationInformation; break;
    default: return fail(ERROR_INVALID_DATA);
    }
    if (!text->has_value()) return fail(ERROR_INVALID_DATA);

    const DWORD needed = static_cast<DWORD>((*text)->size() + 1);
    if (type) *type = REG_SZ;
    if (requiredSize) *requiredSize = needed;
    if (!buffer || bufferSize < needed) return fail(ERROR_INSUFFICIENT_BUFFER);
    std::memcpy(buffer, (*text)->c_str(), needed);
    return TRUE;
}

HKEY WINAPI SetupDiOpenDevRegKey(HDEVINFO hDevInfo, PSP_DEVINFO_DATA devInfo, DWORD scope, DWORD,
                                 DWORD keyType, REGSAM) {
    HKEY const invalidKey = reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE);
    if (DWORD error = handles::failureOf("SetupDiOpenDevRegKey")) {
        SetLastError(error);
        return invalidKey;
    }
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) {
        SetLastError(ERROR_INVALID_HANDLE);
        return invalidKey;
    }
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) {
        SetLastError(ERROR_INVALID_USER_BUFFER);
        return invalidKey;
    }
    const win32::ComPortInterface *device = interfaceAt(*set, devInfo->DevInst - ULONG_PTR{1});
    if (!device || scope != DICS_FLAG_GLOBAL || keyType != DIREG_DEV) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return invalidKey;
    }
    if (!device->deviceKey) {
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return invalidKey;
    }
    return handles::addKey({&*device->deviceKey, set->interfaces});
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO hDevInfo) {
    return handles::removeDeviceInfoSet(hDevInfo) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

}  // extern "C"
