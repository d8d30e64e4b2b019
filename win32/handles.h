// SPDX-License-Identifier: MIT
// The handle tables behind the Win32 functions: what each open handle refers
// to, so that calls can check their handles and tests can count what is open.
#pragma once

#include "machine.h"

#include <setupapi.h>

#include <map>
#include <memory>

// ntdll's calls, which callers find only through GetProcAddress, as on Windows.
extern "C" LONG WINAPI NtQuerySystemInformation(ULONG informationClass, PVOID information, ULONG length,
                                                PULONG returnLength);
extern "C" LONG WINAPI NtQueryObject(HANDLE handle, ULONG informationClass, PVOID information, ULONG length,
                                     PULONG returnLength);

namespace win32::handles {

struct Key {
    const RegistryKey *node;
    std::shared_ptr<const void> owner;  // keeps a device key alive beyond its set
};

// Interface i of a set is device node firstNode + 2i, and its parent the node
// after it: device nodes name devices across sets, as the CM_ calls need.
struct DeviceInfoSet {
    std::shared_ptr<std::vector<ComPortInterface>> interfaces;
    DWORD firstNode = 0;
    // Each device's identity, asked of the machine on the first query that needs it.
    // A set of an enumerator's or a setup class's devices holds them here, and no interfaces.
    std::shared_ptr<std::vector<InstalledDevice>> devices = {};
};

// The identity of interface `index`, asked of the machine once per set.
const DeviceIdentity &identityOf(const DeviceInfoSet &set, size_t index);

// The set, interface and kind (the interface's own node, or its parent) of a device node.
struct DeviceNode {
    const DeviceInfoSet *set = nullptr;
    size_t index = 0;
    bool parent = false;
};
std::optional<DeviceNode> findDeviceNode(DWORD node);

// The device node of a present device, named by its instance id in any letter
// case for the life of the process, as Windows has one node per device.
DWORD nodeOfInstance(std::string_view instanceId);
// The instance id that names a node, or null for a node no instance id names.
const std::string *instanceOfNode(DWORD node);

struct File {
    Machine *machine;
    intptr_t token;
};

HKEY addKey(Key key);
const Key *findKey(HKEY hKey);  // resolves HKEY_LOCAL_MACHINE too
bool removeKey(HKEY hKey);
// The first subkey of an open key by name, as RegistryKey::findSubkey finds it.
const RegistryKey *findSubkey(HKEY hKey, const Key &key, std::string_view name);

HDEVINFO addDeviceInfoSet(DeviceInfoSet set);  // assigns its device nodes
const DeviceInfoSet *findDeviceInfoSet(HDEVINFO hDevInfo);
bool removeDeviceInfoSet(HDEVINFO hDevInfo);

HANDLE addFile(File file);
bool removeFile(HANDLE hFile, File &file);

// The handles of processes, of the handles duplicated from them and of
// threads (processes.cpp), which any thread may use.
bool closeObject(HANDLE handle);  // false: no such handle
int objectCount();
uintptr_t newHandleValue();

// Announces a call to the machine; a non-zero result is the error it must fail with.
DWORD failureOf(std::string_view call);

// What a call that answers ERROR_MORE_DATA or ERROR_INSUFFICIENT_BUFFER leaves
// in the caller's buffer: Windows may write into it, so the layer does, on
// every machine, with bytes that are no answer and no terminator among them.
// A caller that uses the buffer of a failed call shows it.
void scribble(void *buffer, size_t size);

}  // namespace win32::handles
