// SPDX-License-Identifier: MIT
// The enumeration over simulated machines of any shape: every strategy, any
// registry, any interface properties, device files that open, refuse or are
// absent, one injected failure, and ports that come or go between the two
// calls of a scan. Each input runs the scan with verification off and on.
#include "machine_decoder.h"
#include "scan_checks.h"

#include "ComEnumPorts.h"

// The setup library binding lasts for the process: bind it once, before any
// input, so that no input can break it for the ones after.
extern "C" int LLVMFuzzerInitialize(int *, char ***) {
    win32::SimulatedMachine machine;
    ComEnumPorts(nullptr, 0, 0);
    if (machine.callsTo("GetProcAddress") != 6) checkFailed("setup library not bound", machine.callsTo("GetProcAddress"));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    FuzzInput in(data, size);
    win32::SimulatedMachine machine;
    decodeMachine(in, machine);
    for (int32_t verify = 0; verify <= 1; ++verify) {
        const int32_t counted = checkedCount(verify);
        if (verify == 0) decodeChange(in, machine);
        if (counted > 0) checkedFill(counted, verify);
        // A capacity that differs from the count, as when ports came meanwhile.
        if (int32_t capacity = in.below(6)) checkedFill(capacity, verify);
    }
    return 0;
}
