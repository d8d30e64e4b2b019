// SPDX-License-Identifier: MIT
#include "handles.h"

#include "ascii.h"

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <unordered_map>

namespace win32 {

namespace {

Machine *installedMachine = nullptr;

// One counter for every kind, so a handle of one kind is never valid as another;
// atomic, as a name query's thread holds handles too.
std::atomic<uintptr_t> nextHandle = 0x1000;

std::map<uintptr_t, handles::Key> keys;
// Subkey positions by lower-case name, per open key with many subkeys.
std::map<uintptr_t, std::unordered_map<std::string, size_t>> subkeyIndexes;
std::map<uintptr_t, handles::DeviceInfoSet> deviceInfoSets;
std::map<uintptr_t, handles::File> files;

// Device nodes are never 0, which names no device.
DWORD nextNode = 2;

// Present devices' nodes by lower-case instance id, and their ids by node.
std::unordered_map<std::string, DWORD> instanceNodes;
std::map<DWORD, std::string> nodeInstances;

uintptr_t newHandle() { return nextHandle += 4; }

}  // namespace

Machine *setMachine(Machine *machine) {
    Machine *previous = installedMachine;
    installedMachine = machine;
    return previous;
}

// No machine is no answer: a test that forgot its simulated machine stops
// here rather than read the host it runs on.
Machine &currentMachine() {
    if (!installedMachine) {
        std::fputs("win32: a Win32 call with no machine installed (a test installs a simulated one; "
                   "the Linux programs read sysfs instead)\n",
                   stderr);
        std::abort();
    }
    return *installedMachine;
}

OpenHandles openHandles() {
    return {static_cast<int>(keys.size()), static_cast<int>(files.size()),
            static_cast<int>(deviceInfoSets.size()), handles::objectCount()};
}

bool Machine::hasLibrary(std::string_view fileName) {
    return equalsIgnoringAsciiCase(fileName, "setupapi.dll") || equalsIgnoringAsciiCase(fileName, "ntdll.dll");
}

bool Machine::hasEntry(std::string_view) { return true; }

DWORD Machine::beforeCall(std::string_view) { return ERROR_SUCCESS; }

namespace handles {

HKEY addKey(Key key) {
    uintptr_t h = newHandle();
    keys.emplace(h, std::move(key));
    return reinterpret_cast<HKEY>(h);
}

const Key *findKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE) {
        static Key root;
        root = Key{&currentMachine().localMachine(), nullptr};
        return &root;
    }
    auto it = keys.find(reinterpret_cast<uintptr_t>(hKey));
    return it == keys.end() ? nullptr : &it->second;
}

bool removeKey(HKEY hKey) {
    subkeyIndexes.erase(reinterpret_cast<uintptr_t>(hKey));
    return keys.erase(reinterpret_cast<uintptr_t>(hKey)) == 1;
}

// A walk opens every subkey it enumerates, which a search among the siblings
// makes quadratic. The tree stays unchanged while keys are open, so an index
// made on the first lookup through a handle holds until the handle closes.
//
// It is here, not in the simulated machine whose big trees it serves, because
// its life is the handle's: only the handle table knows when that ends, and a
// machine, whose tree may change between walks, could not tell when to drop
// it. Windows, too, finds a subkey by name without reading every sibling, so
// the enumeration's benchmarks measure the walk, not this layer (a count over
// 10,000 instances of one device: 6 ms with the index, 111 ms without).
const RegistryKey *findSubkey(HKEY hKey, const Key &key, std::string_view name) {
    const std::vector<RegistryKey> &subkeys = key.node->subkeys;
    if (subkeys.size() < 32 || hKey == HKEY_LOCAL_MACHINE) return key.node->findSubkey(name);
    auto &index = subkeyIndexes[reinterpret_cast<uintptr_t>(hKey)];
    if (index.empty())  // emplace keeps the first of names alike
        for (size_t i = 0; i < subkeys.size(); ++i) index.emplace(asciiLowered(subkeys[i].name), i);
    auto found = index.find(asciiLowered(name));
    return found == index.end() ? nullptr : &subkeys[found->second];
}

HDEVINFO addDeviceInfoSet(DeviceInfoSet set) {
    uintptr_t h = newHandle();
    set.firstNode = nextNode;
    nextNode += static_cast<DWORD>(2 * set.interfaces->size() + 2);
    deviceInfoSets.emplace(h, std::move(set));
    return reinterpret_cast<HDEVINFO>(h);
}

const DeviceInfoSet *findDeviceInfoSet(HDEVINFO hDevInfo) {
    auto it = deviceInfoSets.find(reinterpret_cast<uintptr_t>(hDevInfo));
    return it == deviceInfoSets.end() ? nullptr : &it->second;
}

const DeviceIdentity &identityOf(const DeviceInfoSet &set, size_t index) { return (*set.interfaces)[index].identity; }

std::optional<DeviceNode> findDeviceNode(DWORD node) {
    for (const auto &[handle, set] : deviceInfoSets) {
        if (node < set.firstNode) continue;
        size_t offset = node - set.firstNode;
        if (offset / 2 < set.interfaces->size()) return DeviceNode{&set, offset / 2, offset % 2 == 1};
    }
    return std::nullopt;
}

DWORD nodeOfInstance(std::string_view instanceId) {
    auto [it, added] = instanceNodes.emplace(asciiLowered(instanceId), nextNode);
    if (added) nodeInstances.emplace(nextNode++, instanceId);
    return it->second;
}

const std::string *instanceOfNode(DWORD node) {
    auto it = nodeInstances.find(node);
    return it == nodeInstances.end() ? nullptr : &it->second;
}

bool removeDeviceInfoSet(HDEVINFO hDevInfo) {
    return deviceInfoSets.erase(reinterpret_cast<uintptr_t>(hDevInfo)) == 1;
}

HANDLE addFile(File file) {
    uintptr_t h = newHandle();
    files.emplace(h, file);
    return reinterpret_cast<HANDLE>(h);
}

bool removeFile(HANDLE hFile, File &file) {
    auto it = files.find(reinterpret_cast<uintptr_t>(hFile));
    if (it == files.end()) return false;
    file = it->second;
    files.erase(it);
    return true;
}

// One announcement at a time: calls may come from a name query's thread too.
DWORD failureOf(std::string_view call) {
    static std::mutex announcing;
    std::lock_guard<std::mutex> lock(announcing);
    return currentMachine().beforeCall(call);
}

uintptr_t newHandleValue() { return newHandle(); }

void scribble(void *buffer, size_t size) {
    if (buffer) std::memset(buffer, '#', size);
}

}  // namespace handles
}  // namespace win32
