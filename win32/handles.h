// The handle tables behind the Win32 functions: what each open handle refers
// to, so that calls can check their handles and tests can count what is open.
#pragma once

#include "machine.h"

#include <setupapi.h>

#include <map>
#include <memory>

namespace win32::handles {

struct Key {
    const RegistryKey *node;
    std::shared_ptr<const void> owner;  // keeps a device key alive beyond its set
};

struct DeviceInfoSet {
    std::shared_ptr<std::vector<ComPortInterface>> interfaces;
};

struct File {
    Machine *machine;
    intptr_t token;
};

HKEY addKey(Key key);
const Key *findKey(HKEY hKey);  // resolves HKEY_LOCAL_MACHINE too
bool removeKey(HKEY hKey);
// The first subkey of an open key by name, as RegistryKey::findSubkey finds it.
const RegistryKey *findSubkey(HKEY hKey, const Key &key, std::string_view name);

HDEVINFO addDeviceInfoSet(DeviceInfoSet set);
const DeviceInfoSet *findDeviceInfoSet(HDEVINFO hDevInfo);
bool removeDeviceInfoSet(HDEVINFO hDevInfo);

HANDLE addFile(File file);
bool removeFile(HANDLE hFile, File &file);

// Announces a call to the machine; a non-zero result is the error it must fail with.
DWORD failureOf(std::string_view call);

}  // namespace win32::handles
