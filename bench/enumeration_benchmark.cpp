// SPDX-License-Identifier: MIT
// The enumeration alone, one full scan as the window makes it (a counting
// call, then a filling call), over simulated machines of 1 to 10,000 ports
// for each strategy. The figures include the simulated machine's own work
// (recording every call, copying the interfaces into each set). Run with
// --benchmark_counters_tabular=true; the BigO lines give the fitted growth.
#include "ComEnumPorts.h"

#include <simulated_machine.h>

#include <benchmark/benchmark.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

std::string numbered(const char *format, int n) {
    char text[128];
    std::snprintf(text, sizeof text, format, n);
    return text;
}

// Only the counting call: the Enum-tree walk without the merge of port names.
void count(benchmark::State &state, win32::SimulatedMachine &machine, int64_t expected) {
    for (auto _ : state) {
        if (ComEnumPorts(nullptr, 0, 0) != expected) {
            state.SkipWithError("unexpected number of ports");
            break;
        }
        machine.calls.clear();
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
}

void scan(benchmark::State &state, win32::SimulatedMachine &machine, int64_t expected, int32_t verify = 0) {
    std::vector<ComInfo> records;
    size_t calls = 0;
    for (auto _ : state) {
        const int32_t counted = ComEnumPorts(nullptr, 0, verify);
        records.resize(counted);
        const int32_t filled = counted > 0 ? ComEnumPorts(records.data(), counted, verify) : 0;
        benchmark::DoNotOptimize(records.data());
        if (filled != expected) {
            state.SkipWithError("unexpected number of ports");
            break;
        }
        calls = machine.calls.size();
        machine.calls.clear();  // the record of calls would grow without end
    }
    state.SetComplexityN(state.range(0));
    state.SetItemsProcessed(state.iterations() * state.range(0));
    state.counters["ports"] = static_cast<double>(expected);
    // What the enumeration asks of the system for a scan: growth beyond it is the simulated machine's.
    state.counters["calls"] = static_cast<double>(calls);
}

// Windows 2000 and later: N USB serial adapters, each with names, location and a device key.
void addAdapters(win32::SimulatedMachine &machine, int ports) {
    machine.version = win32::WindowsVersion{10, 0, VER_PLATFORM_WIN32_NT};
    for (int i = 0; i < ports; ++i)
        machine.interfaces.push_back(
            {numbered("\\\\?\\usb#vid_0403&pid_6001#FT%06d#{86e0d1e0-8089-11d0-9ce4-08003e301f73}", i),
             numbered("USB Serial Port (COM%d)", i + 3), "USB Serial Port", "Port_#0001.Hub_#0001",
             win32::portNameKey(numbered("COM%d", i + 3))});
}

void DeviceInterfaces(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    addAdapters(machine, ports);
    scan(state, machine, ports);
}

// The same adapters verified, where nearly every open fails: one port in a
// thousand opens, so the pass drops almost every record it looks at.
void VerifiedDeviceInterfaces(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    addAdapters(machine, ports);
    for (int i = 0; i < ports; i += 1000) machine.addDeviceFile(machine.interfaces[i].devicePath);
    scan(state, machine, (ports + 999) / 1000, 1);
}

// The same adapters, each also in SERIALCOMM as its driver writes it when it
// starts: the SERIALCOMM pass adds one key's read to each call, and finds
// nothing to add.
void DeviceInterfacesInSerialComm(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    addAdapters(machine, ports);
    win32::RegistryKey &serialComm = machine.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    for (int i = 0; i < ports; ++i) serialComm.setText(numbered("\\Device\\VCP%d", i), numbered("COM%d", i + 3));
    scan(state, machine, ports);
}

// N ports that only SERIALCOMM names, each claimed by a device of the Ports
// class without a COM-port interface, as virtual ports are. The calls grow as
// N; the time as N squared, as the simulated machine finds each device of a
// set by searching the set, and copies its devices for each status call.
void SerialCommOnly(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    win32::RegistryKey &serialComm = machine.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    for (int i = 0; i < ports; ++i) {
        serialComm.setText(numbered("\\Device\\Virtual%d", i), numbered("COM%d", i + 3));
        win32::InstalledDevice device;
        device.instanceId = numbered("ROOT\\VIRTUALPORTS\\%04d", i);
        device.setupClass = win32::portsClass;
        device.friendlyName = numbered("Virtual Port (COM%d)", i + 3);
        device.description = "Virtual Port";
        device.deviceKey = win32::portNameKey(numbered("COM%d", i + 3));
        machine.devices.push_back(std::move(device));
    }
    scan(state, machine, ports);
}

// Windows NT 4: N device names exist, of which only COM1 to COM16 are probed.
void DeviceNames(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    machine.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
    for (int i = 1; i <= ports; ++i) machine.addDeviceFile(numbered("\\\\.\\COM%d", i));
    scan(state, machine, ports < 16 ? ports : 16);
}

// Windows 9x: N instance keys under Enum\ROOT\*PNP0501. With `copies` 2,
// every port name is named by two instances, so N instances give N/2 ports.
void buildEnumTree(win32::SimulatedMachine &machine, int instances, int copies) {
    machine.version = win32::WindowsVersion{4, 10, VER_PLATFORM_WIN32_WINDOWS};
    // Built by hand: RegistryKey::key() looks every name up among its siblings.
    win32::RegistryKey &serial = machine.registry.key("Enum\\ROOT\\*PNP0501");
    serial.subkeys.reserve(instances);
    for (int i = 0; i < instances; ++i) {
        win32::RegistryKey instance;
        instance.name = numbered("%04d", i);
        instance.setText("PORTNAME", numbered("COM%d", i / copies + 1));
        instance.setText("FRIENDLYNAME", "Communications Port");
        serial.subkeys.push_back(std::move(instance));
    }
}

void EnumTree(benchmark::State &state, int copies) {
    const int instances = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    buildEnumTree(machine, instances, copies);
    scan(state, machine, (instances + copies - 1) / copies);
}

void EnumTreeDistinctNames(benchmark::State &state) { EnumTree(state, 1); }
void EnumTreeDuplicateNames(benchmark::State &state) { EnumTree(state, 2); }

// Counting mode counts every instance and merges nothing.
void EnumTreeCountOnly(benchmark::State &state) {
    const int instances = static_cast<int>(state.range(0));
    win32::SimulatedMachine machine;
    buildEnumTree(machine, instances, 1);
    count(state, machine, instances);
}

}  // namespace

BENCHMARK(DeviceInterfaces)->RangeMultiplier(10)->Range(1, 10000)->Complexity();
BENCHMARK(DeviceInterfacesInSerialComm)->RangeMultiplier(10)->Range(1, 10000)->Complexity();
BENCHMARK(SerialCommOnly)->RangeMultiplier(10)->Range(1, 1000)->Complexity();
BENCHMARK(VerifiedDeviceInterfaces)->RangeMultiplier(10)->Range(1, 10000)->Arg(20000)->Complexity();
BENCHMARK(DeviceNames)->RangeMultiplier(10)->Range(1, 10000)->Complexity();
BENCHMARK(EnumTreeDistinctNames)->RangeMultiplier(10)->Range(1, 10000)->Complexity();
BENCHMARK(EnumTreeDuplicateNames)->RangeMultiplier(10)->Range(2, 10000)->Complexity();
BENCHMARK(EnumTreeCountOnly)->RangeMultiplier(10)->Range(1, 10000)->Complexity();

BENCHMARK_MAIN();
