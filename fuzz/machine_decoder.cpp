// SPDX-License-Identifier: MIT
#include "machine_decoder.h"

#include <algorithm>

using win32::ComPortInterface;
using win32::RegistryKey;
using win32::RegistryValue;
using win32::WindowsVersion;

namespace {

// Root, Enum, bus, device identifier, instance: the walk looks no deeper.
const int deepestKey = 4;
// Past every buffer of the enumeration: 127-byte values, 128-byte names,
// 256-byte properties, the 261-byte interface detail.
const size_t longestText = 700;

std::string keyName(FuzzInput &in) {
    return in.word({"Enum", "USBPORTS", "*PNP0500", "*PNP0501", "ROOT", "BIOS", "usbports", "*pnp0501",
                    "0000", "0001", "Enum\\ROOT", ""},
                   longestText);
}

std::string valueName(FuzzInput &in) {
    return in.word({"PORTNAME", "FRIENDLYNAME", "PortName", "portname", ""}, longestText);
}

std::string portName(FuzzInput &in) { return in.word({"COM1", "COM2", "COM10", "COM1 ", ""}, longestText); }

std::string devicePath(FuzzInput &in) {
    return in.word({"\\\\?\\usb#vid_0403&pid_6001#a1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                    "\\\\?\\USB#VID_2341&PID_0043#7#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                    "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", "\\\\.\\COM1", "\\\\?\\us"},
                   longestText);
}

std::optional<WindowsVersion> version(FuzzInput &in) {
    switch (in.below(5)) {
    case 0: return WindowsVersion{10, 0, VER_PLATFORM_WIN32_NT};
    case 1: return WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    case 2: return WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
    case 3: return std::nullopt;  // GetVersionExA fails
    default: return WindowsVersion{in.dword(), in.dword(), in.dword()};
    }
}

RegistryKey registryKey(FuzzInput &in, int depth) {
    RegistryKey key;
    key.name = keyName(in);
    const uint8_t shape = in.byte();
    key.failsToOpen = shape & 1;
    const unsigned values = (shape >> 1) & 3;
    const unsigned subkeys = depth < deepestKey ? (shape >> 3) & 7 : 0;
    for (unsigned i = 0; i < values; ++i) {
        RegistryValue value;
        value.name = valueName(in);
        value.data = in.bytes(longestText);
        value.type = in.below(8);
        key.values.push_back(std::move(value));
    }
    for (unsigned i = 0; i < subkeys; ++i) key.subkeys.push_back(registryKey(in, depth + 1));
    return key;
}

ComPortInterface comPortInterface(FuzzInput &in) {
    ComPortInterface device;
    const uint8_t shape = in.byte();
    device.devicePath = devicePath(in);
    if (shape & 1) device.friendlyName = in.bytes(longestText);
    if (shape & 2) device.description = in.bytes(longestText);
    if (shape & 4) device.locationInformation = in.word({"USB", "usb", "Port_#0001.Hub_#0001"}, longestText);
    if (shape & 8) device.deviceKey = (shape & 16) ? registryKey(in, deepestKey) : win32::portNameKey(portName(in));
    return device;
}

void addInterfaces(FuzzInput &in, win32::SimulatedMachine &machine) {
    for (unsigned n = in.below(8); n > 0; --n) machine.interfaces.push_back(comPortInterface(in));
}

DWORD win32Error(FuzzInput &in) {
    switch (in.below(8)) {
    case 0: return ERROR_SUCCESS;
    case 1: return ERROR_FILE_NOT_FOUND;
    case 2: return ERROR_SHARING_VIOLATION;
    case 3: return ERROR_ACCESS_DENIED;
    case 4: return ERROR_MORE_DATA;
    case 5: return ERROR_NO_MORE_ITEMS;
    case 6: return ERROR_INSUFFICIENT_BUFFER;
    default: return in.dword();
    }
}

// The probed names, the interfaces' paths, or anything else.
void addDeviceFiles(FuzzInput &in, win32::SimulatedMachine &machine) {
    for (unsigned n = in.below(8); n > 0; --n) {
        unsigned choice = in.byte();
        std::string path;
        if (choice < 18)
            path = "\\\\.\\COM" + std::to_string(choice);
        else if (choice - 18 < machine.interfaces.size())
            path = machine.interfaces[choice - 18].devicePath;
        else
            path = in.bytes(longestText);
        machine.addDeviceFile(path, win32Error(in));
    }
}

// A key somewhere in the tree, found by following child indexes from the root.
RegistryKey &someKey(FuzzInput &in, RegistryKey &root) {
    RegistryKey *key = &root;
    for (int depth = 0; depth < deepestKey; ++depth) {
        unsigned child = in.byte();
        if (child >= key->subkeys.size()) break;
        key = &key->subkeys[child];
    }
    return *key;
}

}  // namespace

void decodeMachine(FuzzInput &in, win32::SimulatedMachine &machine) {
    machine.version = version(in);
    machine.registry = registryKey(in, 0);
    addInterfaces(in, machine);
    addDeviceFiles(in, machine);
    machine.failCall = in.byte();
    machine.failError = win32Error(in);
}

void decodeChange(FuzzInput &in, win32::SimulatedMachine &machine) {
    const uint8_t change = in.byte();
    if (change & 1) {
        size_t gone = std::min<size_t>(in.byte(), machine.interfaces.size());
        machine.interfaces.erase(machine.interfaces.begin(), machine.interfaces.begin() + gone);
    }
    if (change & 2) addInterfaces(in, machine);
    if (change & 4) {
        RegistryKey &parent = someKey(in, machine.registry);
        if (parent.subkeys.size() < 8) parent.subkeys.push_back(registryKey(in, deepestKey - 1));
    }
    if (change & 8) addDeviceFiles(in, machine);
}
