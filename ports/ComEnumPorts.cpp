// SPDX-License-Identifier: MIT
// One enumeration for every Windows generation: device interfaces on Windows
// 2000 and later, and after them the ports that only SERIALCOMM names;
// device-name probing on NT 4; the registry Enum tree on Windows 95, 98 and
// Me. Every failure of the system shows only as fewer ports.
#include "ComEnumPorts.h"
#include "FixedText.h"
#include "ComIdentity.h"
#include "DeviceIds.h"
#include "SetupApiBinding.h"
#include "ascii.h"
#include "utf8.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// DEVPKEY_Device_BusReportedDeviceDesc: the product name the device itself reports.
const DEVPROPKEY BusReportedDeviceDesc = {
    {0x540B947E, 0x8B40, 0x45BC, {0xA8, 0xA2, 0x6A, 0x0B, 0x89, 0x4C, 0xBD, 0xA2}}, 4};

const int32_t fieldSize = sizeof(ComInfo::szPortName);

// Names are read whole up to this size, and then cut to their field.
const DWORD maxNameSize = 64 * 1024;

// A display name or description, cut to its field; answers whether the device
// has it. One too long for the first read is read again at the size that read
// asked for; if that cannot be done the name still exists, left empty, so that
// the port is listed by its port name rather than hidden.
bool QueryName(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, DWORD property, char (&name)[fieldSize]) {
    name[0] = '\0';
    char text[256] = {};
    DWORD required = 0;
    if (PSetupDiGetDeviceRegistryProperty(hDevInfo, devInfo, property, nullptr, reinterpret_cast<PBYTE>(text),
                                          sizeof text, &required)) {
        text[sizeof text - 1] = '\0';
        CopyText(name, sizeof name, text);
        return true;
    }
    if (GetLastError() != ERROR_INSUFFICIENT_BUFFER) return false;
    if (required <= sizeof text || required > maxNameSize) return true;
    // Zeroed and one byte longer, so that whatever the second read stores ends.
    char *whole = static_cast<char *>(std::calloc(required + 1, 1));
    if (whole == nullptr) return true;
    if (PSetupDiGetDeviceRegistryProperty(hDevInfo, devInfo, property, nullptr, reinterpret_cast<PBYTE>(whole),
                                          required, nullptr))
        CopyText(name, sizeof name, whole);
    std::free(whole);
    return true;
}

// The device description the bus reported, terminated within wide; empty
// when it cannot be read.
bool ReadBusDescription(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, WCHAR (&wide)[256]) {
    std::memset(wide, 0, sizeof wide);
    if (PSetupDiGetDeviceProperty == nullptr) return false;
    DEVPROPTYPE type = 0;
    if (!PSetupDiGetDeviceProperty(hDevInfo, devInfo, &BusReportedDeviceDesc, &type, reinterpret_cast<PBYTE>(wide),
                                   sizeof wide - sizeof(WCHAR), nullptr, 0) ||
        type != DEVPROP_TYPE_STRING) {
        std::memset(wide, 0, sizeof wide);  // a failed read may leave bytes
        return false;
    }
    return true;
}

// UTF-16 text into a field, in the ANSI code page.
void CopyWide(char *field, const WCHAR *wide) {
    // Room for two bytes a character and more: the text is cut to the field afterwards.
    char text[1024];
    int n = WideCharToMultiByte(CP_ACP, 0, wide, -1, text, sizeof text, nullptr, nullptr);
    if (n <= 0) return;
    text[sizeof text - 1] = '\0';
    CopyText(field, fieldSize, text);
}

// The serial number of a composite device's interface is its parent device's.
// A parent with other ids is some other device, and tells nothing. Answers
// the parent where it is the interface's own device, else 0.
DEVINST ReadParentSerial(SP_DEVINFO_DATA *devInfo, DeviceIds &ids, char (&parentId)[256]) {
    if (PCM_Get_Parent == nullptr || PCM_Get_Device_ID == nullptr) return 0;
    DEVINST parent = 0;
    if (PCM_Get_Parent(&parent, devInfo->DevInst, 0) != CR_SUCCESS) return 0;
    std::memset(parentId, 0, sizeof parentId);
    if (PCM_Get_Device_ID(parent, parentId, sizeof parentId - 1, 0) != CR_SUCCESS) return 0;
    DeviceIds parentIds = ReadInstanceId(parentId);
    if (parentIds.vendorId != ids.vendorId || parentIds.productId != ids.productId || parentIds.serialInParent)
        return 0;
    ids.serialNumber = parentIds.serialNumber;
    return parent;
}

// Windows gives an interface without a name of its own its device's: the
// interface's description is its own name only where it differs from the
// device's. Unknown when either cannot be read.
void ReadInterfaceName(DEVINST parent, const WCHAR (&own)[256], char *interfaceName) {
    if (parent == 0 || own[0] == 0 || PCM_Get_DevNode_Property == nullptr) return;
    WCHAR device[256] = {};
    DEVPROPTYPE type = 0;
    ULONG size = sizeof device - sizeof(WCHAR);
    if (PCM_Get_DevNode_Property(parent, &BusReportedDeviceDesc, &type, reinterpret_cast<PBYTE>(device), &size, 0) !=
            CR_SUCCESS ||
        type != DEVPROP_TYPE_STRING)
        return;
    device[255] = 0;
    size_t i = 0;
    while (own[i] != 0 && own[i] == device[i]) ++i;
    if (own[i] != device[i]) CopyWide(interfaceName, own);
}

// Copies UTF-8 text up to a NUL, cut to at most size-1 bytes where a
// character begins, and always terminates dst.
void CopyUtf8(char *dst, size_t size, std::string_view src) {
    src = src.substr(0, src.find('\0'));
    if (src.size() >= size) src = src.substr(0, wholeCharactersLength(src.substr(0, size - 1)));
    CopyView(dst, size, src);
}

// The name Windows keeps of a paired Bluetooth device, as the device told it
// in UTF-8: REG_BINARY, with or without a NUL. A value longer than a
// Bluetooth name may be is no name.
void ReadBluetoothName(const char (&address)[13], char (&name)[sizeof(ComOtherNames::szBluetoothName)]) {
    char path[96];
    std::snprintf(path, sizeof path, "SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\%s",
                  address);
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, path, 0, KEY_READ, &hKey) != ERROR_SUCCESS) return;
    char bytes[256];
    DWORD size = sizeof bytes;
    DWORD type = 0;
    LSTATUS status = RegQueryValueExA(hKey, "Name", nullptr, &type, reinterpret_cast<LPBYTE>(bytes), &size);
    RegCloseKey(hKey);
    if (status != ERROR_SUCCESS || type != REG_BINARY || size > sizeof bytes) return;
    CopyUtf8(name, sizeof name, std::string_view(bytes, size));
}

// What else the port is known by: its interface's own name, and a Bluetooth
// port's far end, from its instance id.
void ReadNames(const char *instanceId, DEVINST parent, const WCHAR (&description)[256], ComOtherNames &names) {
    names = ComOtherNames{};
    BindNameCalls();
    ReadInterfaceName(parent, description, names.szInterfaceName);
    BluetoothIds bluetooth = ReadBluetoothId(instanceId);
    if (bluetooth.incoming) {
        names.bBluetoothIncoming = 1;
    } else if (bluetooth.bluetooth) {
        // "98d331fc1234" as "98:d3:31:fc:12:34".
        for (int i = 0; i < 6; ++i) {
            names.szBluetoothAddress[3 * i] = bluetooth.address[2 * i];
            names.szBluetoothAddress[3 * i + 1] = bluetooth.address[2 * i + 1];
            names.szBluetoothAddress[3 * i + 2] = i < 5 ? ':' : '\0';
        }
        ReadBluetoothName(bluetooth.address, names.szBluetoothName);
    }
}

void ClearIdentity(ComIdentity &identity) {
    identity = ComIdentity{};
    identity.nVendorId = identity.nProductId = identity.nInterfaceNumber = -1;
}

// Everything the device information set tells of the device behind a port,
// and with names not null what else the port is known by.
void ReadIdentity(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, ComIdentity &identity, ComOtherNames *names) {
    ClearIdentity(identity);
    BindIdentityCalls();
    char instanceId[256] = {};
    if (PSetupDiGetDeviceInstanceId == nullptr ||
        !PSetupDiGetDeviceInstanceId(hDevInfo, devInfo, instanceId, sizeof instanceId - 1, nullptr))
        std::memset(instanceId, 0, sizeof instanceId);  // a failed read may leave bytes
    DeviceIds ids = ReadInstanceId(instanceId);

    char hardwareIds[1024];
    if (QueryMultiText(hDevInfo, devInfo, SPDRP_HARDWAREID, hardwareIds)) {
        CopyText(identity.szHardwareId, fieldSize, hardwareIds);
        ReadHardwareId(hardwareIds, ids);
    }
    char parentId[256];
    DEVINST parent = ids.serialInParent ? ReadParentSerial(devInfo, ids, parentId) : 0;

    identity.nVendorId = ids.vendorId;
    identity.nProductId = ids.productId;
    identity.nInterfaceNumber = ids.interfaceNumber;
    CopyView(identity.szSerialNumber, fieldSize, ids.serialNumber);

    char manufacturer[256];
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_MFG, manufacturer))
        CopyText(identity.szManufacturer, fieldSize, manufacturer);
    WCHAR description[256];
    if (ReadBusDescription(hDevInfo, devInfo, description)) CopyWide(identity.szProduct, description);

    char paths[1024];
    if (QueryMultiText(hDevInfo, devInfo, SPDRP_LOCATION_PATHS, paths))
        for (const char *path = paths; *path != '\0'; path += std::strlen(path) + 1)
            if (UsbLocation(path, ids.interfaceNumber, identity.szLocation, fieldSize)) break;
    if (names != nullptr) ReadNames(instanceId, parent, description, *names);
}

// Location information from the USB hub driver reads "USB ..." or "Port_#...";
// devices on USB whose driver writes none still have a path below \\?\usb.
int32_t IsUsbDevice(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, const char *devicePath) {
    char location[256];
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_LOCATION_INFORMATION, location) &&
        std::strncmp(location, "USB", 3) == 0)
        return 1;
    return startsWithIgnoringAsciiCase(devicePath, "\\\\?\\usb") ? 1 : 0;
}

// "PortName" in the device's hardware key, read straight into the record.
void ReadPortName(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, ComInfo &record) {
    HKEY hKey = PSetupDiOpenDevRegKey(hDevInfo, devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
    if (hKey == nullptr || hKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
    DWORD size = fieldSize - 1;
    if (RegQueryValueExA(hKey, "PortName", nullptr, nullptr, reinterpret_cast<LPBYTE>(record.szPortName),
                         &size) != ERROR_SUCCESS)
        std::memset(record.szPortName, 0, sizeof record.szPortName);  // a failed read may leave bytes
    RegCloseKey(hKey);
}

// "6-17-2021", as a driver's .inf dates it and Windows stores it, as
// "2021-06-17" into date; anything else leaves it empty.
void IsoDate(const char *windowsDate, char (&date)[sizeof(ComDriver::szDate)]) {
    date[0] = '\0';
    int parts[3] = {0, 0, 0};
    const int maxDigits[3] = {2, 2, 4};
    const char *c = windowsDate;
    for (int part = 0; part < 3; ++part) {
        int digits = 0;
        for (; *c >= '0' && *c <= '9' && digits < maxDigits[part]; ++c, ++digits) parts[part] = parts[part] * 10 + (*c - '0');
        if (digits == 0 || (part == 2 && digits != 4)) return;
        if (part < 2 && *c++ != '-') return;
    }
    if (*c != '\0' || parts[0] < 1 || parts[0] > 12 || parts[1] < 1 || parts[1] > 31) return;
    std::snprintf(date, sizeof date, "%04d-%02d-%02d", parts[2], parts[0], parts[1]);
}

// A text of the driver key into a field, whole or not at all: a version
// cut short would be another version. Stored with or without its NUL.
bool ReadDriverText(HKEY hKey, const char *name, char (&field)[fieldSize]) {
    char text[fieldSize + 1];
    DWORD size = fieldSize;
    field[0] = '\0';
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
        size > fieldSize)
        return false;
    text[size] = '\0';
    if (std::strlen(text) >= fieldSize) return false;
    CopyText(field, fieldSize, text);
    return true;
}

// The device's driver: its service, and from its driver key who wrote the
// driver package, its version and its date.
void ReadDriver(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, ComDriver &driver) {
    driver = ComDriver{};
    char service[256];
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_SERVICE, service)) CopyText(driver.szService, fieldSize, service);
    HKEY hKey = PSetupDiOpenDevRegKey(hDevInfo, devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DRV, KEY_READ);
    if (hKey == nullptr || hKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) return;
    ReadDriverText(hKey, "ProviderName", driver.szProvider);
    ReadDriverText(hKey, "DriverVersion", driver.szVersion);
    char date[fieldSize];
    if (ReadDriverText(hKey, "DriverDate", date)) IsoDate(date, driver.szDate);
    RegCloseKey(hKey);
}

int32_t ComEnumDeviceInterfaces(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                                int32_t capacity) {
    HDEVINFO hDevInfo = PSetupDiGetClassDevs(&GUID_CLASS_COMPORT_EX, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) return 0;

    // Room for a device path of 256 characters and its terminator.
    const DWORD detailSize = 261;
    auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(std::malloc(detailSize));
    if (detail == nullptr) {
        PSetupDiDestroyDeviceInfoList(hDevInfo);
        return 0;
    }
    const char *detailPath =
        reinterpret_cast<const char *>(detail) + offsetof(SP_DEVICE_INTERFACE_DETAIL_DATA_A, DevicePath);

    int32_t count = 0;
    for (DWORD index = 0; capacity == 0 || count < capacity; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        if (!PSetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &GUID_CLASS_COMPORT_EX, index, &interfaceData))
            break;  // ERROR_NO_MORE_ITEMS, or an error that ends the walk alike

        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof devInfo;
        std::memset(detail, 0, detailSize);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        // A path too long for the buffer hides this interface only, not the ones after it.
        if (!PSetupDiGetDeviceInterfaceDetail(hDevInfo, &interfaceData, detail, detailSize, nullptr, &devInfo))
            continue;

        char devicePath[256];
        CopyText(devicePath, sizeof devicePath, detailPath);

        char friendlyName[fieldSize];
        char description[fieldSize];
        bool hasNames = QueryName(hDevInfo, &devInfo, SPDRP_FRIENDLYNAME, friendlyName) &&
                        QueryName(hDevInfo, &devInfo, SPDRP_DEVICEDESC, description);
        int32_t usb = IsUsbDevice(hDevInfo, &devInfo, devicePath);
        if (!hasNames) continue;

        if (capacity > 0) {
            ComInfo &record = records[count];
            record = ComInfo{};
            ReadPortName(hDevInfo, &devInfo, record);
            CopyText(record.szDevicePath, fieldSize, devicePath);
            CopyText(record.szFriendlyName, fieldSize, friendlyName);
            CopyText(record.szDescription, fieldSize, description);
            record.bUsbDevice = usb;
            ComIdentity unasked;  // the names need the identity's reads, not its record
            if (identities != nullptr || names != nullptr)
                ReadIdentity(hDevInfo, &devInfo, identities != nullptr ? identities[count] : unasked,
                             names != nullptr ? &names[count] : nullptr);
            if (drivers != nullptr) ReadDriver(hDevInfo, &devInfo, drivers[count]);
        }
        ++count;
    }

    std::free(detail);
    PSetupDiDestroyDeviceInfoList(hDevInfo);
    return count;
}

// One port that SERIALCOMM names, and the record it goes to.
struct SerialCommPort {
    char szPortName[fieldSize];    // COM1
    char szKey[fieldSize];         // com1: the name as Windows compares names, without regard to case
    char szDeviceName[fieldSize];  // \Device\Serial0, the device its driver made
    int32_t order;                 // its place among SERIALCOMM's values
    int32_t target;                // its record; -1 where there is no room
    bool claimed;                  // a device whose port it is has filled the record
};

struct SerialCommList {
    SerialCommPort *items = nullptr;
    int32_t count = 0;
    int32_t room = 0;
};

// The name as a key, lower-cased, into a field.
void KeyOf(const char *name, char (&key)[fieldSize]) {
    CopyText(key, fieldSize, name);
    for (char *c = key; *c != '\0'; ++c) *c = asciiLower(*c);
}

// Keys in natural order, COM2 before COM10; keys that natural order holds
// alike (COM01, COM1) by their bytes, so that only equal keys are equivalent.
bool KeyLess(const char *a, const char *b) {
    if (naturalLess(a, b)) return true;
    return !naturalLess(b, a) && std::strcmp(a, b) < 0;
}

// The port of that name, in a list SortPorts has sorted; null for none.
SerialCommPort *FindPort(SerialCommList &list, const char *portName) {
    char key[fieldSize];
    KeyOf(portName, key);
    SerialCommPort *end = list.items + list.count;
    SerialCommPort *found = std::lower_bound(list.items, end, key, [](const SerialCommPort &port, const char *k) {
        return KeyLess(port.szKey, k);
    });
    return found != end && std::strcmp(found->szKey, key) == 0 ? found : nullptr;
}

// Sorts the ports by their keys, and of names alike keeps the first
// SERIALCOMM holds: a port is listed once.
void SortPorts(SerialCommList &list) {
    std::sort(list.items, list.items + list.count, [](const SerialCommPort &a, const SerialCommPort &b) {
        return KeyLess(a.szKey, b.szKey) || (std::strcmp(a.szKey, b.szKey) == 0 && a.order < b.order);
    });
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (kept == 0 || std::strcmp(list.items[kept - 1].szKey, list.items[i].szKey) != 0)
            list.items[kept++] = list.items[i];
    list.count = kept;
}

// Each port name SERIALCOMM holds, once, sorted: a serial driver writes its
// device's name and its port as it starts, so the key lists the ports that
// run. A machine without serial ports has no key at all. Names and values
// too long for a port are no ports.
void ReadSerialComm(SerialCommList &list) {
    HKEY hKey;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        // Both lengths are in/out: reset for every value.
        char deviceName[fieldSize];
        DWORD nameLength = sizeof deviceName;
        char portName[fieldSize + 1];  // a name of 127 characters and its NUL, and a byte to end one without
        DWORD size = fieldSize;
        DWORD type = 0;
        const LSTATUS status = RegEnumValueA(hKey, index, deviceName, &nameLength, nullptr, &type,
                                             reinterpret_cast<LPBYTE>(portName), &size);
        if (status == ERROR_MORE_DATA) continue;
        if (status != ERROR_SUCCESS) break;  // ERROR_NO_MORE_ITEMS, or a failure that ends it alike
        if (type != REG_SZ || size > fieldSize || nameLength >= sizeof deviceName) continue;
        portName[size] = '\0';
        deviceName[nameLength] = '\0';
        if (std::strlen(portName) >= fieldSize) continue;
        // A port is opened as \\.\ and its name: no name, or one with a backslash, opens nothing.
        if (portName[0] == '\0' || std::strchr(portName, '\\') != nullptr) continue;
        if (list.count == list.room) {
            const int32_t more = list.room == 0 ? 8 : list.room * 2;
            void *grown = std::realloc(list.items, sizeof(SerialCommPort) * static_cast<size_t>(more));
            if (grown == nullptr) break;
            list.items = static_cast<SerialCommPort *>(grown);
            list.room = more;
        }
        SerialCommPort &port = list.items[list.count];
        std::memset(&port, 0, sizeof port);
        CopyText(port.szPortName, fieldSize, portName);
        KeyOf(portName, port.szKey);
        CopyText(port.szDeviceName, fieldSize, deviceName);
        port.order = list.count++;
        port.target = -1;
    }
    RegCloseKey(hKey);
    SortPorts(list);
}

// \\.\COM1, the path that opens a port by its name, cut to its field.
void WriteDosPath(ComInfo &record, const char *portName) {
    static const char devicePrefix[] = "\\\\.\\";
    std::memcpy(record.szDevicePath, devicePrefix, sizeof devicePrefix - 1);
    CopyText(record.szDevicePath + sizeof devicePrefix - 1, fieldSize - (sizeof devicePrefix - 1), portName);
}

// Whether a device may be the one that runs a port. Wine's status call
// succeeds and writes nothing: zeros are no answer, and SERIALCOMM's word
// that the port runs stands.
bool MayRun(DEVINST node) {
    if (PCM_Get_DevNode_Status == nullptr) return true;
    ULONG status = 0, problem = 0;
    const CONFIGRET result = PCM_Get_DevNode_Status(&status, &problem, node, 0);
    if (result == CR_NO_SUCH_DEVNODE) return false;  // not present
    if (result != CR_SUCCESS || status == 0) return true;
    return (status & DN_STARTED) != 0;
}

// Location information that begins "USB", or a device of the USB enumerator,
// as its interface paths begin \\?\usb.
int32_t IsUsbInstance(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo) {
    char text[256];
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_LOCATION_INFORMATION, text) && std::strncmp(text, "USB", 3) == 0)
        return 1;
    std::memset(text, 0, sizeof text);
    if (PSetupDiGetDeviceInstanceId == nullptr ||
        !PSetupDiGetDeviceInstanceId(hDevInfo, devInfo, text, sizeof text - 1, nullptr))
        return 0;
    return startsWithIgnoringAsciiCase(text, "USB\\") ? 1 : 0;
}

// Fills the records of the ports that the present devices of one setup class
// claim by their "PortName", each port by the first device that may run it.
void ClaimPorts(const GUID &setupClass, SerialCommList &list, ComInfo *records, ComIdentity *identities,
                ComOtherNames *names, ComDriver *drivers) {
    HDEVINFO hDevInfo = PSetupDiGetClassDevs(&setupClass, nullptr, nullptr, DIGCF_PRESENT);
    if (hDevInfo == INVALID_HANDLE_VALUE) return;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof devInfo;
        if (!PSetupDiEnumDeviceInfo(hDevInfo, index, &devInfo)) break;
        ComInfo named = {};
        ReadPortName(hDevInfo, &devInfo, named);
        SerialCommPort *port = named.szPortName[0] != '\0' ? FindPort(list, named.szPortName) : nullptr;
        if (port == nullptr || port->claimed || port->target < 0 || !MayRun(devInfo.DevInst)) continue;
        port->claimed = true;

        ComInfo &record = records[port->target];
        record = ComInfo{};
        CopyText(record.szPortName, fieldSize, port->szPortName);
        WriteDosPath(record, port->szPortName);
        // A device without a display name is shown by its port name, and
        // one without a description by its device's.
        if (!QueryName(hDevInfo, &devInfo, SPDRP_FRIENDLYNAME, record.szFriendlyName))
            record.szFriendlyName[0] = '\0';
        if (!QueryName(hDevInfo, &devInfo, SPDRP_DEVICEDESC, record.szDescription) ||
            record.szDescription[0] == '\0')
            CopyText(record.szDescription, fieldSize, port->szDeviceName);
        record.bUsbDevice = IsUsbInstance(hDevInfo, &devInfo);
        ComIdentity unasked;
        if (identities != nullptr || names != nullptr)
            ReadIdentity(hDevInfo, &devInfo, identities != nullptr ? identities[port->target] : unasked,
                         names != nullptr ? &names[port->target] : nullptr);
        if (drivers != nullptr) ReadDriver(hDevInfo, &devInfo, drivers[port->target]);
    }
    PSetupDiDestroyDeviceInfoList(hDevInfo);
}

// After the walk's count records, the ports that SERIALCOMM names and the
// walk did not give, in natural order of their names (COM2 before COM10),
// each once. A port no device claims is named after itself and described by
// SERIALCOMM's device name. Counting cannot tell which the walk gave without
// opening every port's key, so it counts them all: the count is an estimate.
// A machine whose ports all have interfaces pays one key's read.
int32_t ComAddSerialCommPorts(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                              int32_t capacity, int32_t count) {
    if (capacity > 0 && count >= capacity) return count;
    SerialCommList list;
    ReadSerialComm(list);
    if (capacity == 0) {
        count += list.count;
        std::free(list.items);
        return count;
    }

    // The walk's ports are marked (as claimed, which no port is yet) and left out.
    for (int32_t r = 0; r < count; ++r)
        if (SerialCommPort *walked = records[r].szPortName[0] != '\0' ? FindPort(list, records[r].szPortName) : nullptr)
            walked->claimed = true;
    int32_t kept = 0;
    for (int32_t i = 0; i < list.count; ++i)
        if (!list.items[i].claimed) list.items[kept++] = list.items[i];
    list.count = kept;
    for (int32_t i = 0; i < list.count && count + i < capacity; ++i) list.items[i].target = count + i;

    if (list.count > 0) {
        BindIdentityCalls();
        BindDeviceSetCalls();
        if (PSetupDiEnumDeviceInfo != nullptr) {
            ClaimPorts(GUID_DEVCLASS_PORTS, list, records, identities, names, drivers);
            ClaimPorts(GUID_DEVCLASS_MODEM, list, records, identities, names, drivers);
        }
    }
    for (int32_t i = 0; i < list.count; ++i) {
        const SerialCommPort &port = list.items[i];
        if (port.target < 0) break;
        ++count;
        if (port.claimed) continue;
        ComInfo &record = records[port.target];
        record = ComInfo{};
        CopyText(record.szPortName, fieldSize, port.szPortName);
        WriteDosPath(record, port.szPortName);
        CopyText(record.szFriendlyName, fieldSize, port.szPortName);
        CopyText(record.szDescription, fieldSize, port.szDeviceName);
        if (identities != nullptr) ClearIdentity(identities[port.target]);
        if (names != nullptr) names[port.target] = ComOtherNames{};
        if (drivers != nullptr) drivers[port.target] = ComDriver{};
    }
    std::free(list.items);
    return count;
}

// Windows 2000 and later: the COM-port interfaces, then what SERIALCOMM adds.
// Without the setup library there is neither.
int32_t ComEnumWindowsPorts(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                            int32_t capacity) {
    if (!BindSetupApi()) return 0;
    const int32_t count = ComEnumDeviceInterfaces(records, identities, names, drivers, capacity);
    return ComAddSerialCommPorts(records, identities, names, drivers, capacity, count);
}

// NT 4 has no device-interface database, but its serial driver creates the
// COM device names, so opening them tells which exist.
int32_t ComProbeDeviceNames(ComInfo *records, int32_t capacity) {
    int32_t count = 0;
    for (int n = 1; n <= 16; ++n) {
        if (capacity > 0 && count == capacity) break;
        char deviceName[16];
        std::snprintf(deviceName, sizeof deviceName, "\\\\.\\COM%d", n);
        HANDLE hFile = CreateFileA(deviceName, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                                   FILE_ATTRIBUTE_NORMAL, nullptr);
        if (hFile != INVALID_HANDLE_VALUE)
            CloseHandle(hFile);
        else if (GetLastError() == ERROR_FILE_NOT_FOUND)
            continue;  // any other error, as a port another program holds, means the name exists

        if (capacity > 0) {
            records[count] = ComInfo{};
            std::snprintf(records[count].szDevicePath, fieldSize, "\\\\.\\COM%d", n);
            std::snprintf(records[count].szPortName, fieldSize, "COM%d", n);
        }
        ++count;
    }
    return count;
}

// Reads a value of at most 127 bytes, whatever its type, and terminates it
// where the read ended: Windows 9x stores texts with or without the NUL. A
// value that cannot be read leaves the text empty, whatever the failed read
// put into the buffer.
bool ReadShortValue(HKEY hKey, const char *name, char (&text)[128]) {
    DWORD size = sizeof text - 1;
    if (RegQueryValueExA(hKey, name, nullptr, nullptr, reinterpret_cast<LPBYTE>(text), &size) != ERROR_SUCCESS ||
        size >= sizeof text) {
        text[0] = '\0';
        return false;
    }
    text[size] = '\0';
    return true;
}

// The name of subkey `index`. The length is in/out, so it is reset to the
// whole buffer on every call: one left from a shorter name would refuse every
// longer sibling.
bool EnumSubkey(HKEY hKey, DWORD index, char (&name)[128]) {
    DWORD length = sizeof name;
    return RegEnumKeyExA(hKey, index, name, &length, nullptr, nullptr, nullptr, nullptr) == ERROR_SUCCESS;
}

// One instance key of a serial device: counts it, or merges it into the
// records by port name, the first place kept and the last contents written.
void TakeInstance(HKEY hInstance, int32_t usb, ComInfo *records, int32_t capacity, int32_t &count) {
    char portName[128];
    if (!ReadShortValue(hInstance, "PORTNAME", portName)) return;
    char friendlyName[128];
    ReadShortValue(hInstance, "FRIENDLYNAME", friendlyName);

    if (capacity == 0) {
        ++count;
        return;
    }
    int32_t target = 0;
    while (target < count && std::strcmp(records[target].szPortName, portName) != 0) ++target;
    if (target == capacity) return;  // a new name with no room left for it

    ComInfo &record = records[target];
    if (target == count) record = ComInfo{};
    static const char devicePrefix[] = "\\\\.\\";
    std::memcpy(record.szDevicePath, devicePrefix, sizeof devicePrefix - 1);
    CopyText(record.szDevicePath + sizeof devicePrefix - 1, fieldSize - (sizeof devicePrefix - 1), portName);
    CopyText(record.szPortName, fieldSize, portName);
    CopyText(record.szFriendlyName, fieldSize, friendlyName);
    record.bUsbDevice = usb;
    if (target == count) ++count;
}

// Windows 9x keeps its hardware tree in HKLM\Enum: bus, device identifier,
// instance. Serial ports are the two standard PNP identifiers on any bus, and
// every device of the USB port bus.
int32_t ComWalkEnumTree(ComInfo *records, int32_t capacity) {
    HKEY hEnum;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "Enum", 0, KEY_READ, &hEnum) != ERROR_SUCCESS) return 0;

    int32_t count = 0;
    char busName[128];
    for (DWORD busIndex = 0; EnumSubkey(hEnum, busIndex, busName); ++busIndex) {
        HKEY hBus;
        if (RegOpenKeyExA(hEnum, busName, 0, KEY_READ, &hBus) != ERROR_SUCCESS) continue;
        const int32_t usb = std::strcmp(busName, "USBPORTS") == 0 ? 1 : 0;

        char deviceId[128];
        for (DWORD deviceIndex = 0; EnumSubkey(hBus, deviceIndex, deviceId); ++deviceIndex) {
            if (!usb && std::strcmp(deviceId, "*PNP0500") != 0 && std::strcmp(deviceId, "*PNP0501") != 0)
                continue;
            HKEY hDevice;
            if (RegOpenKeyExA(hBus, deviceId, 0, KEY_READ, &hDevice) != ERROR_SUCCESS) continue;

            char instanceName[128];
            for (DWORD instanceIndex = 0; EnumSubkey(hDevice, instanceIndex, instanceName); ++instanceIndex) {
                HKEY hInstance;
                if (RegOpenKeyExA(hDevice, instanceName, 0, KEY_READ, &hInstance) != ERROR_SUCCESS) continue;
                TakeInstance(hInstance, usb, records, capacity, count);
                RegCloseKey(hInstance);
            }
            RegCloseKey(hDevice);
        }
        RegCloseKey(hBus);
    }
    RegCloseKey(hEnum);
    return count;
}

// The Win32 error of opening a port for reading and writing, with no sharing,
// right now, or ERROR_SUCCESS. A path that fills its field may have been cut,
// so it would name nothing: that port opens by its name instead.
DWORD OpenAlone(const ComInfo &record) {
    char deviceName[fieldSize] = "\\\\.\\";
    const char *path = record.szDevicePath;
    if (std::strlen(path) == fieldSize - 1 && record.szPortName[0] != '\0') {
        CopyText(deviceName + 4, fieldSize - 4, record.szPortName);
        path = deviceName;
    }
    HANDLE hFile = CreateFileA(path, GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (hFile == INVALID_HANDLE_VALUE) return GetLastError();
    CloseHandle(hFile);
    return ERROR_SUCCESS;
}

// Completes the filled records in one pass: with verify, keeps only the ports
// that open alone now, in their order, each identity and names with its record, or,
// given openErrors, keeps every port and notes each open's error; gives each
// kept record without a display name its port name. The places freed at the
// end keep stale records.
int32_t ComFinishRecords(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                         uint32_t *openErrors, int32_t count, int32_t verify) {
    int32_t kept = 0;
    for (int32_t i = 0; i < count; ++i) {
        ComInfo &record = records[i];
        if (verify) {
            const DWORD error = OpenAlone(record);
            if (openErrors != nullptr)
                openErrors[kept] = error;
            else if (error != ERROR_SUCCESS)
                continue;
        }
        if (record.szFriendlyName[0] == '\0') CopyText(record.szFriendlyName, fieldSize, record.szPortName);
        if (kept != i) {
            records[kept] = record;
            if (identities != nullptr) identities[kept] = identities[i];
            if (names != nullptr) names[kept] = names[i];
            if (drivers != nullptr) drivers[kept] = drivers[i];
        }
        ++kept;
    }
    return kept;
}

}  // namespace

int32_t ComEnumPorts(ComInfo *records, int32_t capacity, int32_t verify) {
    if (capacity > 0) std::memset(records, 0, sizeof(ComInfo) * static_cast<size_t>(capacity));
    return ComEnumPortsWithIdentity(records, nullptr, capacity, verify);
}

int32_t ComEnumPortsWithIdentity(ComInfo *records, ComIdentity *identities, int32_t capacity, int32_t verify) {
    return ComEnumPortsWithNames(records, identities, nullptr, nullptr, capacity, verify);
}

int32_t ComEnumPortsWithNames(ComInfo *records, ComIdentity *identities, ComOtherNames *names, uint32_t *openErrors,
                              int32_t capacity, int32_t verify) {
    return ComEnumPortsWithDrivers(records, identities, names, nullptr, openErrors, capacity, verify);
}

int32_t ComEnumPortsWithDrivers(ComInfo *records, ComIdentity *identities, ComOtherNames *names, ComDriver *drivers,
                                uint32_t *openErrors, int32_t capacity, int32_t verify) {
    // Each entry is cleared as it is filled: a caller may offer room for many
    // ports without paying to clear room that stays unused.
    if (capacity < 0) return 0;

    OSVERSIONINFOA versionInfo = {};
    versionInfo.dwOSVersionInfoSize = sizeof versionInfo;
    if (!GetVersionExA(&versionInfo)) return 0;

    int32_t count;
    if (versionInfo.dwMajorVersion > 4)
        count = ComEnumWindowsPorts(records, identities, names, drivers, capacity);
    else if (versionInfo.dwPlatformId == VER_PLATFORM_WIN32_NT)
        count = ComProbeDeviceNames(records, capacity);
    else
        count = ComWalkEnumTree(records, capacity);
    // The older generations tell no identity, no names and no driver.
    if (versionInfo.dwMajorVersion <= 4 && capacity > 0 && identities != nullptr)
        for (int32_t i = 0; i < count; ++i) ClearIdentity(identities[i]);
    if (versionInfo.dwMajorVersion <= 4 && capacity > 0 && names != nullptr)
        for (int32_t i = 0; i < count; ++i) names[i] = ComOtherNames{};
    if (versionInfo.dwMajorVersion <= 4 && capacity > 0 && drivers != nullptr)
        for (int32_t i = 0; i < count; ++i) drivers[i] = ComDriver{};

    if (capacity == 0) return count;
    return ComFinishRecords(records, identities, names, drivers, openErrors, count, verify);
}
