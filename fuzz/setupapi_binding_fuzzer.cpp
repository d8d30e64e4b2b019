// SPDX-License-Identifier: MIT
// The binding of the setup library: machines whose library is absent, lacks
// entries, or whose loading or lookups fail, over several scans in a row.
//
// The binding lasts for the process, so each input runs in a child process of
// its own, starting unbound. The child's coverage would not reach libFuzzer,
// so no fuzzer is built from this: its stored inputs replay in every build,
// and ports/tests/setupapi_binding_test.cpp goes through every state of the
// binding. The machines' contents are explored by the simulated machine
// target, where the library stays bound.
#include "machine_decoder.h"
#include "scan_checks.h"

#include "ComEnumPorts.h"

#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <string>
#include <string_view>

namespace {

const char *const entries[] = {"SetupDiGetClassDevsA",
                               "SetupDiOpenDevRegKey",
                               "SetupDiEnumDeviceInterfaces",
                               "SetupDiGetDeviceInterfaceDetailA",
                               "SetupDiGetDeviceRegistryPropertyA",
                               "SetupDiDestroyDeviceInfoList"};

enum class Binding { unbound, bound, broken };

// Whether the call at this place (counting from 1) fails by injection; an
// injected ERROR_SUCCESS is no failure.
bool injected(const win32::SimulatedMachine &machine, size_t place) {
    return machine.failCall > 0 && place == static_cast<size_t>(machine.failCall) &&
           machine.failError != ERROR_SUCCESS;
}

// Follows the calls one enumeration made, from `first` on, and checks them
// against the binding it started with: an unbound library is loaded once per
// call that takes the device-interface path, and on the one successful load
// the six entries are looked up in order; once loaded, nothing is loaded or
// looked up again; while not bound, that path finds no port.
Binding checkBinding(const win32::SimulatedMachine &machine, size_t first, Binding binding, int32_t result) {
    const auto &calls = machine.calls;
    const bool interfacePath = machine.version && machine.version->major > 4 && first < calls.size() &&
                               calls[first] == "GetVersionExA" && !injected(machine, first + 1);
    int loads = 0;
    for (size_t i = first; i < calls.size(); ++i) {
        if (calls[i] == "GetProcAddress") checkFailed("entry looked up outside a successful load", i);
        if (calls[i] != "LoadLibraryA") continue;
        ++loads;
        if (binding != Binding::unbound) checkFailed("library loaded again", i);
        if (!machine.setupApiPresent || injected(machine, i + 1)) continue;  // failed: the next call tries again
        binding = Binding::bound;
        for (const char *entry : entries) {
            ++i;
            if (i >= calls.size() || calls[i] != "GetProcAddress") checkFailed("entries not all looked up", i);
            if (machine.missingEntries.count(entry) || injected(machine, i + 1)) binding = Binding::broken;
        }
    }
    if (interfacePath && binding == Binding::unbound && loads != 1) checkFailed("no load tried", loads);
    if (!interfacePath && loads != 0) checkFailed("library loaded off the device-interface path", loads);
    if (interfacePath && binding != Binding::bound && result != 0) checkFailed("ports found without a binding", result);
    return binding;
}

void decodeLibrary(FuzzInput &in, win32::SimulatedMachine &machine) {
    const uint8_t shape = in.byte();
    machine.setupApiPresent = !(shape & 0x80);
    for (int i = 0; i < 6; ++i)
        if (shape & (1 << i)) machine.missingEntries.insert(entries[i]);
}

void runScans(FuzzInput &in) {
    Binding binding = Binding::unbound;
    for (unsigned round = 1 + in.below(4); round > 0; --round) {
        win32::SimulatedMachine machine;
        decodeMachine(in, machine);
        decodeLibrary(in, machine);
        for (int32_t verify = 0; verify <= 1; ++verify) {
            size_t first = machine.calls.size();
            const int32_t counted = checkedCount(verify);
            binding = checkBinding(machine, first, binding, counted);
            if (counted > 0) {
                first = machine.calls.size();
                binding = checkBinding(machine, first, binding, checkedFill(counted, verify));
            }
        }
    }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    const pid_t child = fork();
    if (child < 0) checkFailed("fork failed", child);
    if (child == 0) {
        FuzzInput in(data, size);
        runScans(in);
        _exit(0);
    }
    int status = 0;
    pid_t waited;
    do waited = waitpid(child, &status, 0);  // libFuzzer's timer signals interrupt the wait
    while (waited < 0 && errno == EINTR);
    if (waited != child) checkFailed("lost the child", child);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) checkFailed("the scans failed in the child", status);
    return 0;
}
