// SPDX-License-Identifier: MIT
// The report of `vestrel_ports --missing`: devices that should be serial
// ports but are not, each with its reason and remedy, as text or JSON.
#pragma once

#include "json_writer.h"
#include "missing_device.h"

#include <string>
#include <vector>

// A block a device in the report's own style, "1. Missing" then
// "   Device = 1-1.2", the device's identity, "   Reason = claimed", its
// holders, "   Remedy = ...", a blank line, and "*** END ***"; or only
// "No missing devices found." when there are none. Device text is escaped.
std::vector<std::string> missingLines(const std::vector<MissingDevice> &devices);

// location, vid, pid, serial_number, manufacturer, product, interface,
// driver, reason, holders ([{"pid":4711,"command":"brltty"}]), remedy and
// problem_code, each null where unknown.
JsonObject missingJson(const MissingDevice &device);
