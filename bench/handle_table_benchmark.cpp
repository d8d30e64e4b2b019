// SPDX-License-Identifier: MIT
// The handle table pass of --status on Windows, over a simulated machine of P
// processes with 150 handles each (events, files, a console; every tenth
// process this account may not open) and 8 ports, one of them held (Google
// Benchmark). The goal: at most 50 ms with 300 processes.
//
//     build-bench/bench/handle_table_benchmark --benchmark_counters_tabular=true
#include "handle_table_statuses.h"

#include <simulated_machine.h>

#include <benchmark/benchmark.h>

namespace {

void HandleTablePass(benchmark::State &state) {
    const int processes = static_cast<int>(state.range(0));
    win32::SimulatedMachine m;
    std::vector<std::string> paths, names;
    win32::RegistryKey &serialComm = m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM");
    for (int i = 1; i <= 8; ++i) {
        serialComm.setText("\\Device\\Serial" + std::to_string(i - 1), "COM" + std::to_string(i));
        paths.push_back("\\\\.\\COM" + std::to_string(i));
        names.push_back("COM" + std::to_string(i));
    }
    m.systemProcesses.emplace();
    for (int p = 0; p < processes; ++p) {
        win32::SystemProcess process{static_cast<DWORD>(1000 + 4 * p), "program" + std::to_string(p) + ".exe",
                                     p % 10 != 9, {}};
        for (uintptr_t h = 1; h <= 150; ++h) {
            win32::ProcessHandle handle;
            handle.value = 4 * h;
            if (h <= 50) {
                handle.typeIndex = 16;  // events, mutexes and the like
                handle.file = false;
            } else {
                handle.typeIndex = 37;
                handle.fileType = h <= 147 ? FILE_TYPE_DISK : FILE_TYPE_CHAR;
                handle.objectName = h <= 147 ? "\\Device\\HarddiskVolume3\\Windows\\a.dll" : "\\Device\\ConDrv";
            }
            if (p == 7 && h == 150) handle.objectName = "\\Device\\Serial2";
            process.handles.push_back(handle);
        }
        m.systemProcesses->push_back(std::move(process));
    }
    HandleTableStatuses table;
    for (auto _ : state) benchmark::DoNotOptimize(table.statusesOf(paths, names, nullptr));
    state.counters["processes"] = processes;
    state.counters["handles"] = processes * 150;
}

BENCHMARK(HandleTablePass)->Arg(50)->Arg(300)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
