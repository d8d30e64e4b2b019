// SPDX-License-Identifier: MIT
// The COM numbers Windows' COM Name Arbiter holds, and what holds each, as
// facts: found through the Win32 calls (Windows, and the simulated machine of
// the tests). Linux has no such database.
#pragma once

#include <optional>
#include <string>
#include <vector>

enum class ReservedState { Present, Absent, Stale };

// "present", "absent", "stale": the words of the report and of JSON.
const char *reservedStateName(ReservedState state);

struct ReservedNumber {
    std::string port;  // COM5
    ReservedState state = ReservedState::Stale;
    std::optional<std::string> name;  // UTF-8: the display name of the device whose port name it is
    std::optional<std::string> hwid;  // UTF-8: that device's instance id
    bool operator==(const ReservedNumber &) const = default;
};

struct ReservedSearch {
    std::vector<ReservedNumber> numbers;  // in rising order
    bool failed = false;                  // ComDB or the devices could not be read: no answer
};

ReservedSearch findReservedNumbers();

// Whether the system keeps such a database: Windows does; a Linux host, which
// installs its own facts, does not.
bool systemKeepsReservedNumbers();
