// SPDX-License-Identifier: MIT
#include "scan_checks.h"

#include "ComEnumPorts.h"

#include <machine.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <vector>

void checkFailed(const char *what, long long value) {
    std::fprintf(stderr, "check failed: %s (%lld)\n", what, value);
    std::abort();
}

namespace {

// Keys, device files and device information sets alike.
void checkNothingOpen() {
    const win32::OpenHandles open = win32::openHandles();
    if (open.keys) checkFailed("registry keys left open", open.keys);
    if (open.files) checkFailed("device files left open", open.files);
    if (open.deviceInfoSets) checkFailed("device information sets left open", open.deviceInfoSets);
}

void checkTerminated(const char (&field)[128], const char *what) {
    if (!std::memchr(field, '\0', sizeof field)) checkFailed(what, sizeof field);
}

}  // namespace

int32_t checkedCount(int32_t verify, Enumeration enumerate) {
    const int32_t count = enumerate(nullptr, 0, verify);
    if (count < 0) checkFailed("negative count", count);
    checkNothingOpen();
    return count;
}

int32_t checkedFill(int32_t capacity, int32_t verify, Enumeration enumerate) {
    // Exactly capacity records on the heap, so that a write past them is caught;
    // garbage in them, so that a record left uncleared shows.
    std::vector<ComInfo> records(static_cast<size_t>(capacity));
    std::memset(records.data(), 0xA5, records.size() * sizeof(ComInfo));

    const int32_t filled = enumerate(records.data(), capacity, verify);
    if (filled < 0) checkFailed("negative result of a filling call", filled);
    if (filled > capacity) checkFailed("more records than the capacity", filled);
    for (const ComInfo &record : records) {
        checkTerminated(record.szDevicePath, "szDevicePath not terminated");
        checkTerminated(record.szPortName, "szPortName not terminated");
        checkTerminated(record.szFriendlyName, "szFriendlyName not terminated");
        checkTerminated(record.szDescription, "szDescription not terminated");
        if (record.bUsbDevice != 0 && record.bUsbDevice != 1) checkFailed("bUsbDevice neither 0 nor 1", record.bUsbDevice);
    }
    checkNothingOpen();
    return filled;
}
