// SPDX-License-Identifier: MIT
// The calls of a scan, each followed by the checks that hold on every
// machine. A broken check prints what broke and aborts, which the fuzzer
// records as a crash and the replay as a failed test.
#pragma once

#include "ComEnumPorts.h"

#include <cstdint>

// ComEnumPorts, or another enumeration of the same contract.
using Enumeration = int32_t (*)(ComInfo *records, int32_t capacity, int32_t verify);

// A counting call: not negative, nothing left open.
int32_t checkedCount(int32_t verify, Enumeration enumerate = ComEnumPorts);

// A filling call into exactly `capacity` records that start as garbage: the
// result lies between 0 and the capacity, every record of the array ends each
// text within its 128 bytes and has a USB flag of 0 or 1, nothing is left open.
int32_t checkedFill(int32_t capacity, int32_t verify, Enumeration enumerate = ComEnumPorts);

[[noreturn]] void checkFailed(const char *what, long long value);
