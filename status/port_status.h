// SPDX-License-Identifier: MIT
// Whether a port can be had right now, and if not, why: found without opening
// it where the system tells (Linux), else from the verifying open (Windows).
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

enum class PortState { Free, Busy, Denied, Unknown };

// "free", "busy", "denied", "unknown": the words of --json and --long.
const char *portStateName(PortState state);

// A process that has the port open or locked.
struct PortHolder {
    int64_t pid = 0;
    std::string command;  // as the process names itself: outside input, escaped when shown
    // The path of the program it runs, where the system tells; empty when not.
    std::string executable = {};
    bool operator==(const PortHolder &) const = default;
};

struct PortStatus {
    PortState state = PortState::Unknown;
    std::vector<PortHolder> holders;    // for Busy, those this user may see; may be none
    std::optional<std::string> access;  // for Denied: the node's mode, owner and group, and what would grant access
    // Where the system counts them (Windows' handle table): the processes
    // whose open files this account may not look at, any of which may hold it.
    std::optional<int32_t> unseenProcesses = std::nullopt;
    bool operator==(const PortStatus &) const = default;
};

// The errors of a verifying open by their Win32 values, which Windows
// answers and the Linux verification answers alike.
namespace win32_error {
inline constexpr uint32_t success = 0;             // ERROR_SUCCESS
inline constexpr uint32_t fileNotFound = 2;        // ERROR_FILE_NOT_FOUND
inline constexpr uint32_t accessDenied = 5;        // ERROR_ACCESS_DENIED
inline constexpr uint32_t generalFailure = 31;     // ERROR_GEN_FAILURE
inline constexpr uint32_t sharingViolation = 32;   // ERROR_SHARING_VIOLATION
}  // namespace win32_error

// What a verifying exclusive open said, by its Win32 error: success is free;
// access denied and sharing violation are another program's hold, as Windows
// refuses a second open of a serial port; anything else tells nothing.
PortStatus statusFromOpen(uint32_t error);

// statusFromOpen for each of count ports, or unknown for all without openErrors.
std::vector<PortStatus> statusesFromOpens(size_t count, const uint32_t *openErrors);
