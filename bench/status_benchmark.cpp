// SPDX-License-Identifier: MIT
// Looking up the status of K ports on a host of P processes with 20 open
// files each, over a synthetic tree with its own proc/ (Google Benchmark).
// Making the device nodes needs root: run by hand from the bench preset's
// build, as root.
//
//     build-bench/bench/status_benchmark --benchmark_counters_tabular=true
#include "host_tree.h"
#include "linux_port_source.h"

#include <sys/sysmacros.h>

#include <benchmark/benchmark.h>

namespace {

void StatusLookUp(benchmark::State &state) {
    const int ports = static_cast<int>(state.range(0)), processes = static_cast<int>(state.range(1));
    HostTree tree;
    std::vector<std::string> paths;
    for (int i = 0; i < ports; ++i) {
        const std::string name = "ttyUSB" + std::to_string(i);
        if (mknod((tree.root() + "dev/" + name).c_str(), S_IFCHR | 0666, makedev(1, 3)) != 0) {
            state.SkipWithError("making device nodes needs root");
            return;
        }
        paths.push_back("/dev/" + name);
    }
    tree.file("home/user/notes.txt", "");
    for (int pid = 100; pid < 100 + processes; ++pid) {
        std::vector<std::string> files(20, "/home/user/notes.txt");
        files[1] = "pipe:[4026]";
        if (pid == 100) files[3] = "/dev/ttyUSB0";  // one holder
        tree.process(pid, "bash", files);
    }
    linux_host::LinuxPortSource source(tree.root());
    for (auto _ : state) benchmark::DoNotOptimize(source.statuses(paths, {}, nullptr));
    state.counters["ports"] = ports;
    state.counters["processes"] = processes;
    state.counters["per_port"] =
        benchmark::Counter(ports, benchmark::Counter::kIsIterationInvariantRate | benchmark::Counter::kInvert,
                           benchmark::Counter::kIs1000);
}

BENCHMARK(StatusLookUp)
    ->ArgsProduct({{1, 8, 32}, {50, 300}})
    ->Unit(benchmark::kMillisecond)
    ->MeasureProcessCPUTime()
    ->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
