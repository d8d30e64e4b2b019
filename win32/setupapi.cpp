// SPDX-License-Identifier: MIT
// The device-setup calls over the machine's present COM-port interfaces and
// its present devices, and the configuration manager's calls over their
// device nodes.
#include "handles.h"
#include "utf8.h"

#include <cfgmgr32.h>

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

// The interface that SetupDiEnumDeviceInterfaces stored in Reserved.
const win32::ComPortInterface *interfaceAt(const handles::DeviceInfoSet &set, ULONG_PTR index) {
    return index < set.interfaces->size() ? &(*set.interfaces)[index] : nullptr;
}

// The index of the interface whose device node DevInst names, in this set.
std::optional<size_t> indexOf(const handles::DeviceInfoSet &set, const SP_DEVINFO_DATA &devInfo) {
    std::optional<handles::DeviceNode> node = handles::findDeviceNode(devInfo.DevInst);
    if (!node || node->set != &set || node->parent) return std::nullopt;
    return node->index;
}

const win32::ComPortInterface *deviceOf(const handles::DeviceInfoSet &set, const SP_DEVINFO_DATA &devInfo) {
    std::optional<size_t> index = indexOf(set, devInfo);
    return index ? &(*set.interfaces)[*index] : nullptr;
}

void fillDevInfo(SP_DEVINFO_DATA &data, const handles::DeviceInfoSet &set, size_t index) {
    data.ClassGuid = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
    data.DevInst = static_cast<DWORD>(set.firstNode + 2 * index);
    data.Reserved = 0;
}

// Texts end with a NUL each, and the list with one more.
std::string multiText(const std::vector<std::string> &texts) {
    std::string bytes;
    for (const std::string &text : texts) {
        bytes += text;
        bytes += '\0';
    }
    bytes += '\0';
    return bytes;
}

// UTF-8 as UTF-16 in the byte order of Windows, with a terminating NUL;
// bytes that do not decode become U+FFFD as everywhere in the tree.
std::string utf16Text(std::string_view text) {
    std::string out;
    auto unit = [&out](uint32_t u) {
        out += static_cast<char>(u & 0xFF);
        out += static_cast<char>(u >> 8);
    };
    Utf8Reader reader(text);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        if (c >= 0x10000) {
            unit(0xD800 + ((c - 0x10000) >> 10));
            unit(0xDC00 + ((c - 0x10000) & 0x3FF));
        } else {
            unit(c);
        }
    }
    unit(0);
    return out;
}

// Copies a property's bytes as the registry-property calls do.
BOOL serveBytes(const std::string &bytes, DWORD type, PDWORD typeOut, PBYTE buffer, DWORD bufferSize,
                PDWORD requiredSize) {
    const DWORD needed = static_cast<DWORD>(bytes.size());
    if (typeOut) *typeOut = type;
    if (requiredSize) *requiredSize = needed;
    if (!buffer || bufferSize < needed) {
        handles::scribble(buffer, bufferSize);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(buffer, bytes.data(), needed);
    return TRUE;
}

// DEVPKEY_Device_BusReportedDeviceDesc.
const DEVPROPKEY busReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

// The present device of an enumerator's set that DevInst names.
const win32::InstalledDevice *presentOf(const handles::DeviceInfoSet &set, const SP_DEVINFO_DATA &devInfo) {
    const std::string *name = handles::instanceOfNode(devInfo.DevInst);
    if (!set.devices || !name) return nullptr;
    for (const win32::InstalledDevice &device : *set.devices)
        if (win32::equalsIgnoringCase(device.instanceId, *name)) return &device;
    return nullptr;
}

// The machine's present device of that instance id now: the CM_ calls ask the
// device tree, not a set.
std::optional<win32::InstalledDevice> presentNamed(std::string_view instanceId) {
    for (win32::InstalledDevice &device : win32::currentMachine().installedDevices())
        if (device.present && win32::equalsIgnoringCase(device.instanceId, instanceId)) return std::move(device);
    return std::nullopt;
}

// The instance id of any device node: a present device's, or an interface's
// device's or its parent's. Nothing for a node that names no device.
std::optional<std::string> instanceIdOf(DEVINST node) {
    if (const std::string *name = handles::instanceOfNode(node)) return *name;
    std::optional<handles::DeviceNode> found = handles::findDeviceNode(node);
    if (!found) return std::nullopt;
    const win32::DeviceIdentity &identity = handles::identityOf(*found->set, found->index);
    return found->parent ? identity.parentInstanceId : identity.instanceId;
}

// A present device's registry property, as SetupDiGetDeviceRegistryPropertyA serves it.
BOOL servePresentProperty(const win32::InstalledDevice &device, DWORD property, PDWORD type, PBYTE buffer,
                          DWORD bufferSize, PDWORD requiredSize) {
    const std::vector<std::string> *texts = nullptr;
    const std::optional<std::string> *text = nullptr;
    switch (property) {
    case SPDRP_HARDWAREID: texts = &device.hardwareIds; break;
    case SPDRP_COMPATIBLEIDS: texts = &device.compatibleIds; break;
    case SPDRP_LOCATION_PATHS: texts = &device.locationPaths; break;
    case SPDRP_DEVICEDESC: text = &device.description; break;
    case SPDRP_MFG: text = &device.manufacturer; break;
    case SPDRP_SERVICE: text = &device.service; break;
    case SPDRP_FRIENDLYNAME: text = &device.friendlyName; break;
    case SPDRP_LOCATION_INFORMATION: text = &device.locationInformation; break;
    case SPDRP_CONFIGFLAGS: {
        if (!device.configFlags) return fail(ERROR_INVALID_DATA);
        const DWORD flags = *device.configFlags;
        std::string bytes;  // little-endian, as Windows stores a REG_DWORD
        for (int shift = 0; shift < 32; shift += 8) bytes += static_cast<char>((flags >> shift) & 0xFF);
        return serveBytes(bytes, REG_DWORD, type, buffer, bufferSize, requiredSize);
    }
    default: return fail(ERROR_INVALID_DATA);
    }
    if (texts) {
        if (texts->empty()) return fail(ERROR_INVALID_DATA);
        return serveBytes(multiText(*texts), REG_MULTI_SZ, type, buffer, bufferSize, requiredSize);
    }
    if (!text->has_value()) return fail(ERROR_INVALID_DATA);
    return serveBytes(std::string(**text) + '\0', REG_SZ, type, buffer, bufferSize, requiredSize);
}

}  // namespace

extern "C" {

HDEVINFO WINAPI SetupDiGetClassDevsA(const GUID *classGuid, PCSTR enumerator, HWND, DWORD flags) {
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
    handles::DeviceInfoSet set{std::move(interfaces)};
    // Every class's devices, or one setup class's, of one enumerator if named:
    // the machine's present ones, and for one class's set without
    // DIGCF_PRESENT the others too.
    if (!(flags & DIGCF_DEVICEINTERFACE)) {
        const bool absentToo = !(flags & (DIGCF_PRESENT | DIGCF_ALLCLASSES));
        set.devices = std::make_shared<std::vector<win32::InstalledDevice>>();
        bool enumeratorKnown = !enumerator;
        for (win32::InstalledDevice &device : win32::currentMachine().installedDevices()) {
            std::string_view id = device.instanceId;
            const bool ofEnumerator = !enumerator || win32::equalsIgnoringCase(id.substr(0, id.find('\\')), enumerator);
            enumeratorKnown = enumeratorKnown || ofEnumerator;
            const bool ofClass = (flags & DIGCF_ALLCLASSES) ||
                                 (device.setupClass && sameGuid(*device.setupClass, *classGuid));
            if (ofClass && ofEnumerator && (device.present || absentToo)) set.devices->push_back(std::move(device));
        }
        // Windows knows an enumerator by the devices it installed: one that
        // installed none is no enumerator.
        if (!enumeratorKnown) {
            SetLastError(ERROR_INVALID_DATA);
            return INVALID_HANDLE_VALUE;
        }
    }
    return handles::addDeviceInfoSet(std::move(set));
}

BOOL WINAPI SetupDiEnumDeviceInfo(HDEVINFO hDevInfo, DWORD index, PSP_DEVINFO_DATA devInfo) {
    if (DWORD error = handles::failureOf("SetupDiEnumDeviceInfo")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    // The machine's interface sets list no devices this way.
    if (!set->devices || index >= set->devices->size()) return fail(ERROR_NO_MORE_ITEMS);
    devInfo->ClassGuid = (*set->devices)[index].setupClass.value_or(GUID{});
    devInfo->DevInst = handles::nodeOfInstance((*set->devices)[index].instanceId);
    devInfo->Reserved = index;
    return TRUE;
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
    if (!detail || detailSize < needed) {
        if (detail && detailSize > pathOffset)
            handles::scribble(reinterpret_cast<char *>(detail) + pathOffset, detailSize - pathOffset);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(reinterpret_cast<char *>(detail) + pathOffset, device->devicePath.c_str(),
                device->devicePath.size() + 1);
    if (devInfo) fillDevInfo(*devInfo, *set, interfaceData->Reserved);
    return TRUE;
}

BOOL WINAPI SetupDiGetDeviceRegistryPropertyA(HDEVINFO hDevInfo, PSP_DEVINFO_DATA devInfo, DWORD property,
                                              PDWORD type, PBYTE buffer, DWORD bufferSize,
                                              PDWORD requiredSize) {
    if (DWORD error = handles::failureOf("SetupDiGetDeviceRegistryPropertyA")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (const win32::InstalledDevice *present = presentOf(*set, *devInfo))
        return servePresentProperty(*present, property, type, buffer, bufferSize, requiredSize);
    std::optional<size_t> index = indexOf(*set, *devInfo);
    if (!index) return fail(ERROR_INVALID_PARAMETER);
    const win32::ComPortInterface &device = (*set->interfaces)[*index];

    if (property == SPDRP_HARDWAREID || property == SPDRP_LOCATION_PATHS) {
        const win32::DeviceIdentity &identity = handles::identityOf(*set, *index);
        const std::vector<std::string> &texts =
            property == SPDRP_HARDWAREID ? identity.hardwareIds : identity.locationPaths;
        if (texts.empty()) return fail(ERROR_INVALID_DATA);
        return serveBytes(multiText(texts), REG_MULTI_SZ, type, buffer, bufferSize, requiredSize);
    }
    const std::optional<std::string> *text = nullptr;
    switch (property) {
    case SPDRP_DEVICEDESC: text = &device.description; break;
    case SPDRP_FRIENDLYNAME: text = &device.friendlyName; break;
    case SPDRP_LOCATION_INFORMATION: text = &device.locationInformation; break;
    case SPDRP_MFG: text = &handles::identityOf(*set, *index).manufacturer; break;
    case SPDRP_SERVICE: text = &device.service; break;
    default: return fail(ERROR_INVALID_DATA);
    }
    if (!text->has_value()) return fail(ERROR_INVALID_DATA);
    return serveBytes(std::string(**text) + '\0', REG_SZ, type, buffer, bufferSize, requiredSize);
}

BOOL WINAPI SetupDiGetDeviceInstanceIdA(HDEVINFO hDevInfo, PSP_DEVINFO_DATA devInfo, PSTR id, DWORD idSize,
                                        PDWORD requiredSize) {
    if (DWORD error = handles::failureOf("SetupDiGetDeviceInstanceIdA")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    const win32::InstalledDevice *present = presentOf(*set, *devInfo);
    std::optional<size_t> index = present ? std::nullopt : indexOf(*set, *devInfo);
    if (!present && !index) return fail(ERROR_INVALID_PARAMETER);
    // Every device has an instance id; a machine that names none serves an empty one.
    const std::string text =
        present ? present->instanceId : handles::identityOf(*set, *index).instanceId.value_or("");
    const DWORD needed = static_cast<DWORD>(text.size() + 1);
    if (requiredSize) *requiredSize = needed;
    if (!id || idSize < needed) {
        handles::scribble(id, idSize);
        return fail(ERROR_INSUFFICIENT_BUFFER);
    }
    std::memcpy(id, text.c_str(), needed);
    return TRUE;
}

BOOL WINAPI SetupDiGetDevicePropertyW(HDEVINFO hDevInfo, PSP_DEVINFO_DATA devInfo, const DEVPROPKEY *key,
                                      DEVPROPTYPE *type, PBYTE buffer, DWORD bufferSize, PDWORD requiredSize,
                                      DWORD flags) {
    if (DWORD error = handles::failureOf("SetupDiGetDevicePropertyW")) return fail(error);
    const handles::DeviceInfoSet *set = handles::findDeviceInfoSet(hDevInfo);
    if (!set) return fail(ERROR_INVALID_HANDLE);
    if (!devInfo || devInfo->cbSize != sizeof(SP_DEVINFO_DATA)) return fail(ERROR_INVALID_USER_BUFFER);
    if (!key || !type) return fail(ERROR_INVALID_PARAMETER);
    if (flags != 0) return fail(ERROR_INVALID_FLAGS);
    std::optional<size_t> index = indexOf(*set, *devInfo);
    if (!index) return fail(ERROR_INVALID_PARAMETER);
    // The machine knows one device property: the description the bus reported.
    const std::optional<std::string> &text = handles::identityOf(*set, *index).busReportedDescription;
    if (!text || std::memcmp(key, &busReportedDeviceDesc, sizeof(DEVPROPKEY)) != 0) return fail(ERROR_NOT_FOUND);
    DWORD typeCode = 0;
    BOOL served = serveBytes(utf16Text(*text), DEVPROP_TYPE_STRING, &typeCode, buffer, bufferSize, requiredSize);
    *type = typeCode;
    return served;
}

CONFIGRET WINAPI CM_Get_Parent(PDEVINST parent, DEVINST node, ULONG flags) {
    // A failure unlike the answer at the root of the tree, CR_NO_SUCH_DEVNODE.
    if (handles::failureOf("CM_Get_Parent")) return CR_FAILURE;
    if (!parent) return CR_INVALID_POINTER;
    *parent = 0;
    if (flags != 0) return CR_INVALID_FLAG;
    std::optional<handles::DeviceNode> found = handles::findDeviceNode(node);
    if (!found && !handles::instanceOfNode(node)) return CR_INVALID_DEVNODE;
    // An interface's device knows its parent; above that, the present devices tell.
    if (found && !found->parent && handles::identityOf(*found->set, found->index).parentInstanceId) {
        *parent = node + 1;
        return CR_SUCCESS;
    }
    std::optional<std::string> id = instanceIdOf(node);
    std::optional<win32::InstalledDevice> device = id ? presentNamed(*id) : std::nullopt;
    if (!device || !device->parentInstanceId) return CR_NO_SUCH_DEVNODE;
    *parent = handles::nodeOfInstance(*device->parentInstanceId);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_Device_IDA(DEVINST node, PCHAR buffer, ULONG bufferLength, ULONG flags) {
    if (handles::failureOf("CM_Get_Device_IDA")) return CR_INVALID_DEVNODE;
    if (!buffer) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    const std::string *name = handles::instanceOfNode(node);
    std::optional<handles::DeviceNode> found = name ? std::nullopt : handles::findDeviceNode(node);
    if (!name && !found) return CR_INVALID_DEVNODE;
    const win32::DeviceIdentity *identity = found ? &handles::identityOf(*found->set, found->index) : nullptr;
    // A present device's node names it as the tree spells it now.
    std::optional<win32::InstalledDevice> device = name ? presentNamed(*name) : std::nullopt;
    const std::optional<std::string> &id =
        name ? std::optional<std::string>(device ? device->instanceId : *name)
             : found->parent ? identity->parentInstanceId : identity->instanceId;
    if (found && found->parent && !id) return CR_INVALID_DEVNODE;
    const std::string text = id.value_or("");
    if (bufferLength < text.size() + 1) {
        handles::scribble(buffer, bufferLength);
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, text.c_str(), text.size() + 1);
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_PropertyW(DEVINST node, const DEVPROPKEY *key, DEVPROPTYPE *type, PBYTE buffer,
                                          PULONG bufferSize, ULONG flags) {
    if (handles::failureOf("CM_Get_DevNode_PropertyW")) return CR_NO_SUCH_DEVNODE;
    if (!key || !type || !bufferSize || (!buffer && *bufferSize != 0)) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    std::optional<handles::DeviceNode> found = handles::findDeviceNode(node);
    if (!found) return CR_INVALID_DEVNODE;
    const win32::DeviceIdentity &identity = handles::identityOf(*found->set, found->index);
    if (found->parent && !identity.parentInstanceId) return CR_INVALID_DEVNODE;
    // The bus-reported description again, of the interface's device or of its parent.
    const std::optional<std::string> &text =
        found->parent ? identity.parentBusReportedDescription : identity.busReportedDescription;
    if (!text || std::memcmp(key, &busReportedDeviceDesc, sizeof(DEVPROPKEY)) != 0) return CR_NO_SUCH_VALUE;
    const std::string bytes = utf16Text(*text);
    const ULONG given = *bufferSize;
    *bufferSize = static_cast<ULONG>(bytes.size());
    *type = DEVPROP_TYPE_STRING;
    if (!buffer || given < bytes.size()) {
        handles::scribble(buffer, given);
        return CR_BUFFER_SMALL;
    }
    std::memcpy(buffer, bytes.data(), bytes.size());
    return CR_SUCCESS;
}

CONFIGRET WINAPI CM_Get_DevNode_Status(ULONG *status, ULONG *problem, DEVINST node, ULONG flags) {
    if (handles::failureOf("CM_Get_DevNode_Status")) return CR_FAILURE;
    if (!status || !problem) return CR_INVALID_POINTER;
    if (flags != 0) return CR_INVALID_FLAG;
    std::optional<std::string> id = instanceIdOf(node);
    if (!id) return CR_INVALID_DEVNODE;
    std::optional<win32::InstalledDevice> device = presentNamed(*id);
    if (!device) return CR_NO_SUCH_DEVNODE;
    if (device->statusUnwritten) return CR_SUCCESS;
    *status = device->status;
    *problem = device->problem;
    return CR_SUCCESS;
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
    // The hardware key (DIREG_DEV) or the driver key (DIREG_DRV) of an
    // interface's device or of a present device.
    const win32::InstalledDevice *present = presentOf(*set, *devInfo);
    const win32::ComPortInterface *device = present ? nullptr : deviceOf(*set, *devInfo);
    if ((!device && !present) || scope != DICS_FLAG_GLOBAL || (keyType != DIREG_DEV && keyType != DIREG_DRV)) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return invalidKey;
    }
    const std::optional<win32::RegistryKey> &key =
        present ? (keyType == DIREG_DEV ? present->deviceKey : present->driverKey)
                : (keyType == DIREG_DEV ? device->deviceKey : device->driverKey);
    if (!key) {
        SetLastError(ERROR_KEY_DOES_NOT_EXIST);
        return invalidKey;
    }
    if (present) return handles::addKey({&*key, set->devices});
    return handles::addKey({&*key, set->interfaces});
}

BOOL WINAPI SetupDiDestroyDeviceInfoList(HDEVINFO hDevInfo) {
    return handles::removeDeviceInfoSet(hDevInfo) ? TRUE : fail(ERROR_INVALID_HANDLE);
}

}  // extern "C"
