// SPDX-License-Identifier: MIT
// The COM numbers that the COM Name Arbiter's database (ComDB) holds, and
// what holds each: Windows 2000 and later.
#pragma once

#include <cstddef>
#include <cstdint>

enum ComReservedState : int32_t {
    ComReservedPresent = 0,  // a port now
    ComReservedAbsent = 1,   // a device that is unplugged or not started has it as its port name
    ComReservedStale = 2,    // nothing has it
};

// One number. Texts are 8-bit text in the system's ANSI code page,
// NUL-terminated within their fields; empty when unknown.
struct ComReservedNumber {
    int32_t nNumber;         // 5 for COM5
    int32_t nState;          // a ComReservedState
    char szName[128];        // the display name of the device whose port name it is
    char szInstanceId[256];  // that device's instance id
};

static_assert(sizeof(ComReservedNumber) == 392, "two 32-bit numbers, a 128-byte and a 256-byte text");

// With capacity 0 (numbers may be null) counts the numbers ComDB holds and
// stores nothing; with a positive capacity fills at most that many, in rising
// order, and answers how many it stored. No ComDB is no number held. Answers
// -1 when ComDB is there but cannot be read, and a number held is never
// called stale when the devices could not be read: then -1 too.
int32_t ComFindReservedNumbers(ComReservedNumber *numbers, int32_t capacity);
