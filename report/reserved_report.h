// SPDX-License-Identifier: MIT
// The COM numbers Windows holds, as text and as JSON. Names and instance ids
// come from drivers and devices, and are escaped for display.
#pragma once

#include "json_writer.h"
#include "reserved_number.h"

#include <string>
#include <vector>

// A block for each number ("1. Reserved", "   Port = COM5", "   State =
// absent", its device's "   Name = " and "   Hwid = ", and for an absent or
// stale number "   Remedy = " how to free it), then "*** END ***"; or "No
// reserved COM numbers found." alone.
std::vector<std::string> reservedLines(const std::vector<ReservedNumber> &numbers);

// "port", "state", "name" and "hwid", each null when unknown.
JsonObject reservedJson(const ReservedNumber &number);
