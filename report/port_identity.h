// SPDX-License-Identifier: MIT
// A port's USB identity in the report: the lines of the long text report,
// and the JSON keys after the record's own.
#pragma once

#include "ComIdentity.h"
#include "json_writer.h"
#include "port_report.h"

#include <string>
#include <vector>

// The identity lines that follow a port's block in the long report, one per
// known field, the text escaped for display.
std::vector<std::string> identityLines(const ComIdentity &identity);

// Adds vid, pid, serial_number, manufacturer, product, interface, location
// and hwid, in that order; null for what is unknown.
void addIdentityJson(JsonObject &object, const ComIdentity &identity);

// The record's five keys, then the identity's.
JsonObject portJson(const ComInfo &record, const ComIdentity &identity);
