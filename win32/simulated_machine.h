// SPDX-License-Identifier: MIT
// A machine made of plain data, for tests: set the fields, then call the
// enumeration. Building one installs it behind the Win32 functions; it stays
// installed until it is destroyed, and the fields may change between calls.
//
//     win32::SimulatedMachine m;
//     m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
//     m.addDeviceFile("\\\\.\\COM1");
//     m.addDeviceFile("\\\\.\\COM3", ERROR_SHARING_VIOLATION);  // held by another program
#pragma once

#include "machine.h"

#include <condition_variable>
#include <functional>
#include <map>
#include <mutex>
#include <set>

namespace win32 {

class SimulatedMachine final : public Machine {
public:
    SimulatedMachine();
    ~SimulatedMachine() override;
    SimulatedMachine(const SimulatedMachine &) = delete;
    SimulatedMachine &operator=(const SimulatedMachine &) = delete;

    std::optional<WindowsVersion> version = WindowsVersion{};  // nullopt: the query fails
    RegistryKey registry;                                     // HKEY_LOCAL_MACHINE
    std::vector<ComPortInterface> interfaces;
    std::vector<InstalledDevice> devices;  // the installed device nodes, present unless they say otherwise
    bool setupApiPresent = true;
    std::set<std::string> missingEntries;  // entry names GetProcAddress does not find

    // A device file that CreateFileA finds: ERROR_SUCCESS opens it, any other
    // error is what every open of it fails with. Paths without one are absent.
    void addDeviceFile(std::string path, DWORD openError = ERROR_SUCCESS);

    // Fault injection: the failCall-th call announced to beforeCall (counting
    // from 1) fails with failError.
    int failCall = 0;
    DWORD failError = ERROR_GEN_FAILURE;
    // Every announced call, in order; onCall runs before each, to change the machine.
    std::vector<std::string> calls;
    std::function<void(std::string_view call)> onCall;

    int callsTo(std::string_view call) const;

    // The handle table: nothing, and it cannot be read.
    std::optional<std::vector<SystemProcess>> systemProcesses;
    DWORD processId = 4242;  // this process's
    // DOS device names and their targets, as QueryDosDeviceA answers them.
    std::map<std::string, std::vector<std::string>> dosDevices;
    // Ends the name queries that hang, and lets later ones end at once. The
    // machine does so itself before it goes.
    void releaseHungNameQueries();
    int hungNameQueries() const;  // those waiting now

    std::optional<WindowsVersion> windowsVersion() override { return version; }
    const RegistryKey &localMachine() override { return registry; }
    std::vector<ComPortInterface> comPortInterfaces() override { return interfaces; }
    std::vector<InstalledDevice> installedDevices() override { return devices; }
    bool hasLibrary(std::string_view fileName) override;
    bool hasEntry(std::string_view entryName) override;
    DWORD openDevice(const char *path, DWORD access, DWORD shareMode, intptr_t &token) override;
    void closeDevice(intptr_t token) override;
    const std::vector<SystemProcess> *processes() override {
        return systemProcesses ? &*systemProcesses : nullptr;
    }
    DWORD currentProcessId() override { return processId; }
    void holdNameQuery() override;
    std::vector<std::string> dosDeviceTargets(std::string_view name) override;
    DWORD beforeCall(std::string_view call) override;

private:
    Machine *previous;
    std::vector<std::pair<std::string, DWORD>> deviceFiles;
    std::multiset<size_t> openFiles;  // indexes into deviceFiles
    mutable std::mutex hungMutex;
    std::condition_variable hungChanged;
    bool hungReleased = false;
    int hungWaiting = 0;
};

}  // namespace win32
