// SPDX-License-Identifier: MIT
#include "simulated_machine.h"

#include <algorithm>

namespace win32 {

SimulatedMachine::SimulatedMachine() : previous(setMachine(this)) {}

SimulatedMachine::~SimulatedMachine() {
    // A query that hangs runs on a thread its caller gave up on: it must be
    // out of the machine before the machine goes.
    releaseHungNameQueries();
    std::unique_lock<std::mutex> lock(hungMutex);
    hungChanged.wait(lock, [this] { return hungWaiting == 0; });
    setMachine(previous);
}

void SimulatedMachine::releaseHungNameQueries() {
    std::lock_guard<std::mutex> lock(hungMutex);
    hungReleased = true;
    hungChanged.notify_all();
}

int SimulatedMachine::hungNameQueries() const {
    std::lock_guard<std::mutex> lock(hungMutex);
    return hungWaiting;
}

void SimulatedMachine::holdNameQuery() {
    std::unique_lock<std::mutex> lock(hungMutex);
    ++hungWaiting;
    hungChanged.wait(lock, [this] { return hungReleased; });
    --hungWaiting;
    hungChanged.notify_all();
}

std::vector<std::string> SimulatedMachine::dosDeviceTargets(std::string_view name) {
    for (const auto &[device, targets] : dosDevices)
        if (equalsIgnoringCase(device, name)) return targets;
    return {};
}

void SimulatedMachine::addDeviceFile(std::string path, DWORD openError) {
    deviceFiles.emplace_back(std::move(path), openError);
}

int SimulatedMachine::callsTo(std::string_view call) const {
    return static_cast<int>(std::count(calls.begin(), calls.end(), call));
}

bool SimulatedMachine::hasLibrary(std::string_view fileName) {
    return (setupApiPresent || !equalsIgnoringCase(fileName, "setupapi.dll")) && Machine::hasLibrary(fileName);
}

bool SimulatedMachine::hasEntry(std::string_view entryName) {
    return missingEntries.count(std::string(entryName)) == 0;
}

DWORD SimulatedMachine::openDevice(const char *path, DWORD, DWORD shareMode, intptr_t &token) {
    for (size_t i = 0; i < deviceFiles.size(); ++i) {
        if (!equalsIgnoringCase(deviceFiles[i].first, path)) continue;
        if (deviceFiles[i].second != ERROR_SUCCESS) return deviceFiles[i].second;
        // Without sharing, a device that is already open refuses a second open.
        if (shareMode == 0 && openFiles.count(i)) return ERROR_SHARING_VIOLATION;
        openFiles.insert(i);
        token = static_cast<intptr_t>(i);
        return ERROR_SUCCESS;
    }
    return ERROR_FILE_NOT_FOUND;
}

void SimulatedMachine::closeDevice(intptr_t token) {
    auto it = openFiles.find(static_cast<size_t>(token));
    if (it != openFiles.end()) openFiles.erase(it);
}

DWORD SimulatedMachine::beforeCall(std::string_view call) {
    calls.emplace_back(call);
    if (onCall) onCall(call);
    return static_cast<int>(calls.size()) == failCall ? failError : ERROR_SUCCESS;
}

}  // namespace win32
