// SPDX-License-Identifier: MIT
// The COM numbers Windows' COM Name Arbiter holds, and what holds each, as
// facts: a PortSource that reads them (Windows', through the Win32 calls)
// tells them. Linux has no such database.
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
