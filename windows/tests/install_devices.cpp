// SPDX-License-Identifier: MIT
// Installs fake COM-port devices through SetupAPI, as a driver package would,
// so that the programs under test meet them in the device-interface database.
//   install_devices.exe device <instance id> [friendly=<text>] [description=<text>]
//                       [location=<text>] [hwid=<text> ...] [compatid=<text> ...]
//                       [mfg=<text>] [configflags=<number>] [service=<text>]
//                       [provider=<text>] [driverversion=<text>] [driverdate=<text>]
//                       [portname=<text> | devkey | noport] [modem | nointerface] [device ...]
// A property left out is not set; each hwid or compatid adds an id to its
// list; "devkey" makes the hardware key without a "PortName" value; "noport"
// makes a USB device with no COM-port interface, as one without its driver
// is. "modem" makes a device of the Modem class, and "nointerface" one of the
// Ports class, each with its hardware key and no COM-port interface, as USB
// modems and virtual ports are. provider, driverversion and driverdate go
// into the driver key (ProviderName, DriverVersion, DriverDate), as a
// driver's .inf puts them there. Prints "interface<TAB><instance id><TAB>
// <interface path>" in UTF-8 for each device with an interface.
//   install_devices.exe remove <instance id> ...
// takes devices out again with SetupDiRemoveDevice, as uninstalling them does.
//   install_devices.exe serialcomm <device name> <port name> ...
//   install_devices.exe serialcomm-remove <device name> ...
// writes or deletes values of HKLM\HARDWARE\DEVICEMAP\SERIALCOMM as a serial
// driver does when its device starts or stops: the key is volatile, and lasts
// only while the system (here, the wineserver) runs.
// Exits non-zero, naming the failed call, on any failure.
#include <windows.h>
#include <setupapi.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

// GUID_DEVINTERFACE_COMPORT, and the "Ports" and "USB" device setup classes.
const GUID comPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};
const GUID portsClass = {0x4D36E978, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};
const GUID usbClass = {0x36FC9E60, 0xC465, 0x11CF, {0x80, 0x56, 0x44, 0x45, 0x53, 0x54, 0x00, 0x00}};
const GUID modemClass = {0x4D36E96D, 0xE325, 0x11CE, {0xBF, 0xC1, 0x08, 0x00, 0x2B, 0xE1, 0x03, 0x18}};

struct Device {
    std::wstring instanceId;
    std::vector<std::pair<DWORD, std::wstring>> properties;
    std::wstring hardwareIds;  // REG_MULTI_SZ: each id ends with a NUL, the list with one more
    std::wstring compatibleIds;
    bool hasConfigFlags = false;
    DWORD configFlags = 0;
    bool noPort = false;
    bool deviceKey = false;
    bool hasPortName = false;
    std::wstring portName;
    bool modem = false;
    bool noInterface = false;
    std::vector<std::pair<std::wstring, std::wstring>> driverValues;  // of the driver key
};

std::string utf8(const std::wstring &text) {
    int size = WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), nullptr, 0, nullptr, nullptr);
    std::string out(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, text.c_str(), static_cast<int>(text.size()), out.data(), size, nullptr, nullptr);
    return out;
}

bool fail(const char *call, const std::wstring &instanceId) {
    std::fprintf(stderr, "install_devices: %s failed for %ls: error %lu\n", call, instanceId.c_str(), GetLastError());
    return false;
}

bool interfacePath(HDEVINFO devices, SP_DEVICE_INTERFACE_DATA &interfaceData, std::wstring &path) {
    DWORD size = 0;
    SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, nullptr, 0, &size, nullptr);
    if (size < sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_W)) return false;
    std::vector<BYTE> buffer(size);
    auto *detail = reinterpret_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_W *>(buffer.data());
    detail->cbSize = sizeof *detail;
    if (!SetupDiGetDeviceInterfaceDetailW(devices, &interfaceData, detail, size, nullptr, nullptr)) return false;
    path = detail->DevicePath;
    return true;
}

// Wine lists an interface among the present ones only once its "#\Control"
// key says Linked = 1, which on Windows the device's driver stack sets.
bool markLinked(const std::wstring &devicePath, const std::wstring &instanceId) {
    // The interface's key is its path with "\\?\" written as "##?#".
    std::wstring keyName = devicePath;
    if (keyName.compare(0, 4, L"\\\\?\\") != 0) return fail("an interface path of the form \\\\?\\", instanceId);
    keyName.replace(0, 4, L"##?#");
    std::wstring path = L"System\\CurrentControlSet\\Control\\DeviceClasses\\"
                        L"{86E0D1E0-8089-11D0-9CE4-08003E301F73}\\" + keyName;
    HKEY interfaceKey;
    if (RegOpenKeyExW(HKEY_LOCAL_MACHINE, path.c_str(), 0, KEY_ALL_ACCESS, &interfaceKey) != ERROR_SUCCESS)
        return fail("RegOpenKeyExW of the interface key", instanceId);
    HKEY control;
    LONG status = RegCreateKeyExW(interfaceKey, L"#\\Control", 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &control, nullptr);
    RegCloseKey(interfaceKey);
    if (status != ERROR_SUCCESS) return fail("RegCreateKeyExW #\\Control", instanceId);
    DWORD linked = 1;
    status = RegSetValueExW(control, L"Linked", 0, REG_DWORD, reinterpret_cast<const BYTE *>(&linked), sizeof linked);
    RegCloseKey(control);
    return status == ERROR_SUCCESS || fail("RegSetValueExW Linked", instanceId);
}

bool install(HDEVINFO devices, const Device &device) {
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    const GUID *setupClass = device.noPort ? &usbClass : device.modem ? &modemClass : &portsClass;
    if (!SetupDiCreateDeviceInfoW(devices, device.instanceId.c_str(), setupClass, nullptr, nullptr, 0, &devInfo))
        return fail("SetupDiCreateDeviceInfoW", device.instanceId);
    if (!SetupDiRegisterDeviceInfo(devices, &devInfo, 0, nullptr, nullptr, nullptr))
        return fail("SetupDiRegisterDeviceInfo", device.instanceId);

    for (const auto &[property, text] : device.properties) {
        if (!SetupDiSetDeviceRegistryPropertyW(devices, &devInfo, property, reinterpret_cast<const BYTE *>(text.c_str()),
                                               static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t))))
            return fail("SetupDiSetDeviceRegistryPropertyW", device.instanceId);
    }

    if (!device.hardwareIds.empty()) {
        const std::wstring list = device.hardwareIds + L'\0';
        if (!SetupDiSetDeviceRegistryPropertyW(devices, &devInfo, SPDRP_HARDWAREID,
                                               reinterpret_cast<const BYTE *>(list.c_str()),
                                               static_cast<DWORD>(list.size() * sizeof(wchar_t))))
            return fail("SetupDiSetDeviceRegistryPropertyW SPDRP_HARDWAREID", device.instanceId);
    }

    if (!device.compatibleIds.empty()) {
        const std::wstring list = device.compatibleIds + L'\0';
        if (!SetupDiSetDeviceRegistryPropertyW(devices, &devInfo, SPDRP_COMPATIBLEIDS,
                                               reinterpret_cast<const BYTE *>(list.c_str()),
                                               static_cast<DWORD>(list.size() * sizeof(wchar_t))))
            return fail("SetupDiSetDeviceRegistryPropertyW SPDRP_COMPATIBLEIDS", device.instanceId);
    }

    // As Windows leaves them for a device whose install failed, or that is disabled.
    if (device.hasConfigFlags &&
        !SetupDiSetDeviceRegistryPropertyW(devices, &devInfo, SPDRP_CONFIGFLAGS,
                                           reinterpret_cast<const BYTE *>(&device.configFlags),
                                           sizeof device.configFlags))
        return fail("SetupDiSetDeviceRegistryPropertyW SPDRP_CONFIGFLAGS", device.instanceId);
    if (!device.driverValues.empty()) {
        HKEY key = SetupDiCreateDevRegKeyW(devices, &devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DRV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDevRegKeyW DIREG_DRV", device.instanceId);
        LONG status = ERROR_SUCCESS;
        for (const auto &[name, text] : device.driverValues)
            if (status == ERROR_SUCCESS)
                status = RegSetValueExW(key, name.c_str(), 0, REG_SZ, reinterpret_cast<const BYTE *>(text.c_str()),
                                        static_cast<DWORD>((text.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return fail("RegSetValueExW of the driver key", device.instanceId);
    }
    if (device.noPort) return true;

    if (device.deviceKey) {
        HKEY key = SetupDiCreateDevRegKeyW(devices, &devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, nullptr, nullptr);
        if (key == INVALID_HANDLE_VALUE) return fail("SetupDiCreateDevRegKeyW", device.instanceId);
        LONG status = ERROR_SUCCESS;
        if (device.hasPortName)
            status = RegSetValueExW(key, L"PortName", 0, REG_SZ, reinterpret_cast<const BYTE *>(device.portName.c_str()),
                                    static_cast<DWORD>((device.portName.size() + 1) * sizeof(wchar_t)));
        RegCloseKey(key);
        if (status != ERROR_SUCCESS) return fail("RegSetValueExW PortName", device.instanceId);
    }
    if (device.modem || device.noInterface) return true;

    SP_DEVICE_INTERFACE_DATA interfaceData = {};
    interfaceData.cbSize = sizeof interfaceData;
    if (!SetupDiCreateDeviceInterfaceW(devices, &devInfo, &comPortInterface, nullptr, 0, &interfaceData))
        return fail("SetupDiCreateDeviceInterfaceW", device.instanceId);
    std::wstring path;
    if (!interfacePath(devices, interfaceData, path)) return fail("SetupDiGetDeviceInterfaceDetailW", device.instanceId);
    std::printf("interface\t%s\t%s\n", utf8(device.instanceId).c_str(), utf8(path).c_str());
    return markLinked(path, device.instanceId);
}

bool remove(HDEVINFO devices, const std::wstring &instanceId) {
    SP_DEVINFO_DATA devInfo = {};
    devInfo.cbSize = sizeof devInfo;
    if (!SetupDiOpenDeviceInfoW(devices, instanceId.c_str(), nullptr, 0, &devInfo))
        return fail("SetupDiOpenDeviceInfoW", instanceId);
    return SetupDiRemoveDevice(devices, &devInfo) || fail("SetupDiRemoveDevice", instanceId);
}

bool parse(int argc, wchar_t **argv, std::vector<Device> &devices) {
    for (int i = 1; i < argc; ++i) {
        std::wstring arg = argv[i];
        if (arg == L"device" && i + 1 < argc) {
            devices.emplace_back();
            devices.back().instanceId = argv[++i];
            continue;
        }
        if (devices.empty()) return false;
        Device &device = devices.back();
        std::wstring::size_type equals = arg.find(L'=');
        std::wstring name = arg.substr(0, equals);
        std::wstring value = equals == std::wstring::npos ? L"" : arg.substr(equals + 1);
        if (name == L"friendly" && equals != std::wstring::npos)
            device.properties.emplace_back(SPDRP_FRIENDLYNAME, value);
        else if (name == L"description" && equals != std::wstring::npos)
            device.properties.emplace_back(SPDRP_DEVICEDESC, value);
        else if (name == L"location" && equals != std::wstring::npos)
            device.properties.emplace_back(SPDRP_LOCATION_INFORMATION, value);
        else if (name == L"hwid" && equals != std::wstring::npos)
            device.hardwareIds += value + L'\0';
        else if (name == L"compatid" && equals != std::wstring::npos)
            device.compatibleIds += value + L'\0';
        else if (name == L"configflags" && equals != std::wstring::npos && !value.empty()) {
            wchar_t *end = nullptr;
            device.configFlags = std::wcstoul(value.c_str(), &end, 0);
            device.hasConfigFlags = *end == L'\0';
            if (!device.hasConfigFlags) return false;
        } else if (arg == L"noport")
            device.noPort = true;
        else if (name == L"mfg" && equals != std::wstring::npos)
            device.properties.emplace_back(SPDRP_MFG, value);
        else if (name == L"service" && equals != std::wstring::npos)
            device.properties.emplace_back(SPDRP_SERVICE, value);
        else if (name == L"provider" && equals != std::wstring::npos)
            device.driverValues.emplace_back(L"ProviderName", value);
        else if (name == L"driverversion" && equals != std::wstring::npos)
            device.driverValues.emplace_back(L"DriverVersion", value);
        else if (name == L"driverdate" && equals != std::wstring::npos)
            device.driverValues.emplace_back(L"DriverDate", value);
        else if (arg == L"modem")
            device.modem = true;
        else if (arg == L"nointerface")
            device.noInterface = true;
        else if (name == L"portname" && equals != std::wstring::npos) {
            device.deviceKey = device.hasPortName = true;
            device.portName = value;
        } else if (arg == L"devkey")
            device.deviceKey = true;
        else
            return false;
    }
    return !devices.empty();
}

}  // namespace

// SERIALCOMM's values, as serial drivers write and delete them: the key is
// made volatile, as all of HKLM\HARDWARE is on Windows.
int serialComm(int argc, wchar_t **argv, bool removing) {
    HKEY key;
    LONG status = RegCreateKeyExW(HKEY_LOCAL_MACHINE, L"HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, nullptr,
                                  REG_OPTION_VOLATILE, KEY_SET_VALUE, nullptr, &key, nullptr);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "install_devices: RegCreateKeyExW of SERIALCOMM failed: error %ld\n", status);
        return 1;
    }
    for (int i = 2; status == ERROR_SUCCESS && i < argc; i += removing ? 1 : 2) {
        if (removing) {
            status = RegDeleteValueW(key, argv[i]);
            if (status == ERROR_FILE_NOT_FOUND) status = ERROR_SUCCESS;  // a driver that never started
        } else if (i + 1 < argc) {
            const std::wstring port = argv[i + 1];
            status = RegSetValueExW(key, argv[i], 0, REG_SZ, reinterpret_cast<const BYTE *>(port.c_str()),
                                    static_cast<DWORD>((port.size() + 1) * sizeof(wchar_t)));
        } else {
            status = ERROR_INVALID_PARAMETER;  // a device name without its port
        }
    }
    RegCloseKey(key);
    if (status != ERROR_SUCCESS) {
        std::fprintf(stderr, "install_devices: writing SERIALCOMM failed: error %ld\n", status);
        return 1;
    }
    return 0;
}

int wmain(int argc, wchar_t **argv) {
    _setmode(_fileno(stdout), _O_BINARY);
    if (argc > 2 && (std::wstring(argv[1]) == L"serialcomm" || std::wstring(argv[1]) == L"serialcomm-remove"))
        return serialComm(argc, argv, std::wstring(argv[1]) == L"serialcomm-remove");
    const bool removing = argc > 2 && std::wstring(argv[1]) == L"remove";
    std::vector<Device> devices;
    if (!removing && !parse(argc, argv, devices)) {
        std::fprintf(stderr, "usage: install_devices device <instance id> [friendly=<text>] [description=<text>]\n"
                             "       [location=<text>] [hwid=<text> ...] [compatid=<text> ...]\n"
                             "       [mfg=<text>] [configflags=<number>] [service=<text>]\n"
                             "       [provider=<text>] [driverversion=<text>] [driverdate=<text>]\n"
                             "       [portname=<text> | devkey | noport] [modem | nointerface] [device ...]\n"
                             "       install_devices remove <instance id> ...\n"
                             "       install_devices serialcomm <device name> <port name> ...\n"
                             "       install_devices serialcomm-remove <device name> ...\n");
        return 2;
    }
    // No class of its own: it holds devices of the "Ports", "Modem" and "USB" classes.
    HDEVINFO set = SetupDiCreateDeviceInfoList(nullptr, nullptr);
    if (set == INVALID_HANDLE_VALUE) {
        std::fprintf(stderr, "install_devices: SetupDiCreateDeviceInfoList failed: error %lu\n", GetLastError());
        return 1;
    }
    bool ok = true;
    for (int i = 2; removing && i < argc; ++i) ok = ok && remove(set, argv[i]);
    for (const Device &device : devices) ok = ok && install(set, device);
    SetupDiDestroyDeviceInfoList(set);
    return ok ? 0 : 1;
}
