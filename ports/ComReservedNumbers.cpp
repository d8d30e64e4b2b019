// SPDX-License-Identifier: MIT
// ComDB keeps a bit for each COM number the arbiter gave out: COM1 is the
// lowest bit of its first byte. A number is present when SERIALCOMM lists a
// port of that name (each serial driver writes it as its port starts) or a
// device whose port name it is runs; absent when only devices that are
// unplugged or not started have it; stale when no device of the Ports or
// Modem class has it. Wine's device sets ignore DIGCF_PRESENT and its
// CM_Get_DevNode_Status writes nothing, so a status that does not answer
// leaves SERIALCOMM to decide.
#include "ComReservedNumbers.h"
#include "FixedText.h"
#include "SetupApiBinding.h"
#include "ascii.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

namespace {

// COM1 to COM256 are the numbers the arbiter gives.
const int32_t mostNumbers = 256;

// Without the status call SERIALCOMM alone tells which ports are there.
bool BindReservedCalls() {
    if (!LoadSetupApi()) return false;
    BindIdentityCalls();
    BindDeviceSetCalls();
    return PSetupDiGetClassDevs && PSetupDiEnumDeviceInfo && PSetupDiGetDeviceInstanceId &&
           PSetupDiGetDeviceRegistryProperty && PSetupDiOpenDevRegKey && PSetupDiDestroyDeviceInfoList;
}

// The number of a port name, "COM5" -> 5; 0 for any other name.
int32_t PortNumber(const char *name) {
    if (!startsWithIgnoringAsciiCase(name, "COM")) return 0;
    int32_t number = 0;
    for (const char *digit = name + 3; *digit; ++digit) {
        if (*digit < '0' || *digit > '9' || number > mostNumbers) return 0;
        number = number * 10 + (*digit - '0');
    }
    return number <= mostNumbers ? number : 0;
}

// What is known of one number.
struct Holder {
    bool present = false;  // a port now
    bool device = false;   // some device has it
    std::string name, instanceId;
};

// ComDB's bits, or false when it cannot be read; no key or no value is no bit.
bool ReadComDb(std::vector<BYTE> &bits) {
    bits.clear();
    HKEY hKey = nullptr;
    LSTATUS opened = RegOpenKeyExA(HKEY_LOCAL_MACHINE, "SYSTEM\\CurrentControlSet\\Control\\COM Name Arbiter", 0,
                                   KEY_READ, &hKey);
    if (opened == ERROR_FILE_NOT_FOUND) return true;
    if (opened != ERROR_SUCCESS) return false;
    // Windows writes 32 bytes; a longer value holds numbers past COM256, which no port has.
    DWORD size = 0, type = 0;
    LSTATUS read = RegQueryValueExA(hKey, "ComDB", nullptr, &type, nullptr, &size);
    if (read == ERROR_SUCCESS) {
        bits.resize(size);
        read = size == 0 ? ERROR_SUCCESS : RegQueryValueExA(hKey, "ComDB", nullptr, &type, bits.data(), &size);
    }
    RegCloseKey(hKey);
    if (read == ERROR_FILE_NOT_FOUND) {
        bits.clear();
        return true;
    }
    if (read != ERROR_SUCCESS || type != REG_BINARY) return false;
    bits.resize(std::min<size_t>(size, mostNumbers / 8));
    return true;
}

// The ports that run now, by SERIALCOMM's values; none when it is not there.
void ReadSerialComm(std::vector<Holder> &holders) {
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) != ERROR_SUCCESS)
        return;
    for (DWORD index = 0;; ++index) {
        char name[256];
        char data[256];
        DWORD nameLength = sizeof name, dataLength = sizeof data - 1;
        LSTATUS result = RegEnumValueA(hKey, index, name, &nameLength, nullptr, nullptr,
                                       reinterpret_cast<BYTE *>(data), &dataLength);
        if (result == ERROR_MORE_DATA) continue;
        if (result != ERROR_SUCCESS) break;
        data[dataLength] = '\0';
        if (int32_t number = PortNumber(data)) holders[number].present = true;
    }
    RegCloseKey(hKey);
}

// The devices of one class whose port names are COM numbers; false when the
// class's devices cannot be listed.
bool ReadClassDevices(const GUID &setupClass, std::vector<Holder> &holders) {
    HDEVINFO hDevInfo = PSetupDiGetClassDevs(&setupClass, nullptr, nullptr, 0);
    if (hDevInfo == INVALID_HANDLE_VALUE) return false;
    for (DWORD index = 0;; ++index) {
        SP_DEVINFO_DATA devInfo;
        std::memset(&devInfo, 0, sizeof devInfo);
        devInfo.cbSize = sizeof devInfo;
        // A device not read could be the one that holds a number: only the
        // list's end, a device without a key and a key without a port name
        // are no failure.
        bool read = true;
        if (!PSetupDiEnumDeviceInfo(hDevInfo, index, &devInfo)) {
            read = GetLastError() == ERROR_NO_MORE_ITEMS;
            PSetupDiDestroyDeviceInfoList(hDevInfo);
            return read;
        }
        char portName[128] = {0};
        HKEY hKey = PSetupDiOpenDevRegKey(hDevInfo, &devInfo, DICS_FLAG_GLOBAL, 0, DIREG_DEV, KEY_READ);
        if (hKey == reinterpret_cast<HKEY>(INVALID_HANDLE_VALUE)) {
            if (GetLastError() == ERROR_KEY_DOES_NOT_EXIST || GetLastError() == ERROR_FILE_NOT_FOUND) continue;
            PSetupDiDestroyDeviceInfoList(hDevInfo);
            return false;
        }
        DWORD size = sizeof portName - 1;
        LSTATUS result = RegQueryValueExA(hKey, "PortName", nullptr, nullptr, reinterpret_cast<BYTE *>(portName), &size);
        RegCloseKey(hKey);
        if (result == ERROR_FILE_NOT_FOUND || result == ERROR_MORE_DATA) continue;  // no COM name is that long
        if (result != ERROR_SUCCESS) read = false;
        if (!read) {
            PSetupDiDestroyDeviceInfoList(hDevInfo);
            return false;
        }
        portName[size] = '\0';
        const int32_t number = PortNumber(portName);
        if (number == 0) continue;
        Holder &holder = holders[number];

        // A device the status calls running holds it as a port; a status that
        // does not answer, as Wine's, leaves it to SERIALCOMM.
        bool running = false;
        if (PCM_Get_DevNode_Status) {
            ULONG status = 0xdeadbeef, problem = 0xdeadbeef;
            if (PCM_Get_DevNode_Status(&status, &problem, devInfo.DevInst, 0) == CR_SUCCESS && status != 0xdeadbeef)
                running = (status & DN_STARTED) != 0;
        }
        // The first device found names it, unless a running one comes later.
        if (holder.device && !running) continue;
        holder.device = true;
        holder.present = holder.present || running;
        char text[256] = {0};
        if (PSetupDiGetDeviceRegistryProperty(hDevInfo, &devInfo, SPDRP_FRIENDLYNAME, nullptr,
                                              reinterpret_cast<BYTE *>(text), sizeof text - 1, nullptr) ||
            PSetupDiGetDeviceRegistryProperty(hDevInfo, &devInfo, SPDRP_DEVICEDESC, nullptr,
                                              reinterpret_cast<BYTE *>(text), sizeof text - 1, nullptr)) {
            text[sizeof text - 1] = '\0';
            holder.name = text;
        } else {
            holder.name.clear();
        }
        char id[256] = {0};
        holder.instanceId = PSetupDiGetDeviceInstanceId(hDevInfo, &devInfo, id, sizeof id, nullptr) ? id : "";
    }
}

}  // namespace

int32_t ComFindReservedNumbers(ComReservedNumber *numbers, int32_t capacity) {
    if (capacity < 0) return 0;
    std::vector<BYTE> bits;
    if (!ReadComDb(bits)) return -1;
    std::vector<int32_t> held;
    for (size_t byte = 0; byte < bits.size(); ++byte)
        for (int bit = 0; bit < 8; ++bit)
            if (bits[byte] & (1u << bit)) held.push_back(static_cast<int32_t>(byte * 8 + bit + 1));
    if (capacity == 0 || held.empty()) return static_cast<int32_t>(held.size());

    if (!BindReservedCalls()) return -1;
    std::vector<Holder> holders(mostNumbers + 1);
    ReadSerialComm(holders);
    if (!ReadClassDevices(GUID_DEVCLASS_PORTS, holders) || !ReadClassDevices(GUID_DEVCLASS_MODEM, holders)) return -1;

    int32_t stored = 0;
    for (int32_t number : held) {
        if (stored == capacity) break;
        ComReservedNumber &entry = numbers[stored++];
        std::memset(&entry, 0, sizeof entry);
        const Holder &holder = holders[number];
        entry.nNumber = number;
        entry.nState = holder.present ? ComReservedPresent : holder.device ? ComReservedAbsent : ComReservedStale;
        CopyView(entry.szName, sizeof entry.szName, holder.name);
        CopyView(entry.szInstanceId, sizeof entry.szInstanceId, holder.instanceId);
    }
    return stored;
}
