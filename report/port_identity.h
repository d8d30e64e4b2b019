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

// The lines of what else a port is known by, after its identity's in the
// long report: "   Interface Name = ...", "   By-id = ...", "   By-path = ...",
// "   Bluetooth = 98:d3:31:fc:12:34 HC-05" (or "incoming"), each where known.
std::vector<std::string> nameLines(const PortNames &names);

// Adds interface_name, by_id, by_path, bluetooth_address and
// bluetooth_name, in that order; null for what is unknown.
void addNamesJson(JsonObject &object, const PortNames &names);

// The lines of a port's driver, after its names' in the long report:
// "   Driver = FTDIBUS", "   Driver Provider = FTDI", "   Driver Version =
// 2.12.36.4", "   Driver Date = 2021-06-17", each where known.
std::vector<std::string> driverLines(const PortDriver &driver);

// Adds driver, driver_provider, driver_version and driver_date, in that
// order; null for what is unknown.
void addDriverJson(JsonObject &object, const PortDriver &driver);

// A port's whole object, as --json and the watch give it: the record's keys,
// the identity's, the names' and the driver's.
JsonObject portJson(const ComInfo &record, const ComIdentity &identity, const PortNames &names,
                    const PortDriver &driver);
