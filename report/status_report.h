// SPDX-License-Identifier: MIT
// A port's status in the report: lines after its record's in the text
// report, and keys after its record's in JSON.
#pragma once

#include "ComIdentity.h"
#include "json_writer.h"
#include "port_status.h"

#include <string>
#include <vector>

// "   Status = busy", then "   Holder = 4711 minicom" for each holder, then
// "   Access = ..." when there is something to say of access, then for a port
// that is not free "   Unseen = 2 processes this account cannot see: ..."
// where the system counted processes it could not look at ("and 2 ..." after
// holders), then "   Remedy = ..." when ModemManager holds the port (told by
// the program it runs, not by its command name, which any process may take),
// with a rule for the device of the identity where it is known. The holders'
// command names and the access text come from outside the program, and are
// escaped for display as record text is.
std::vector<std::string> statusLines(const PortStatus &status, const ComIdentity *identity = nullptr);

// "status" ("free", "busy", "denied", "unknown"), "holders" (an array of
// {"pid": 4711, "command": "minicom"}), "access" (text, or null) and "unseen"
// (the processes this account could not look at, or null where none are counted).
void addStatusJson(JsonObject &object, const PortStatus &status);
