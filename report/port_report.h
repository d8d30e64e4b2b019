// SPDX-License-Identifier: MIT
// The port report that the window lists and the command line prints: one scan
// with the count-then-fill protocol, and its lines.
#pragma once

#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "json_writer.h"
#include "port_status.h"

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

struct PortScan {
    int32_t counted = 0;                 // what the counting call answered
    std::vector<ComInfo> records;        // the valid records of the filling call
    std::vector<ComIdentity> identities; // one per record when asked for, else none
    std::vector<uint32_t> openErrors;    // with verify keeping every port: each open's Win32 error, else none
    std::vector<PortStatus> statuses;    // one per record when looked up, else none
};

// Counts the ports, then fills exactly that many records, and with identity
// their identities in the same walk; verify goes to both calls. With verify,
// keepUnopened keeps the ports that do not open, each with its open's error.
PortScan scanPorts(int32_t verify, bool identity = false, bool keepUnopened = false);

// The same scan in one walk where the machine has at most a few thousand
// ports: room for all of them is offered to a single filling call, and only
// a machine with more counts and fills after all. counted is what was filled.
PortScan scanPortsInOneWalk(int32_t verify, bool identity = false, bool keepUnopened = false);

// A text field of a record, up to its NUL (or all 128 bytes, should it have none).
std::string_view recordField(const char (&field)[128]);

// A record's text as a reader may see it: decoded and escaped for display.
std::string displayText(std::string_view record);

// Seven lines a record and "*** END ***", or only "No Ports found!" when the
// count was 0. The lines are UTF-8, the record text in them escaped for
// display, so that each stays one line of what it says. The long report puts
// each port's identity lines (identityLines) before the blank line that ends
// its block; a scan with statuses has each port's status lines (statusLines)
// after those.
std::vector<std::string> reportLines(const PortScan &scan, bool withIdentity = false);

// A record as a JSON object: port, name, path, description and usb.
JsonObject portJson(const ComInfo &record);
