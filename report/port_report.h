// SPDX-License-Identifier: MIT
// The port report that the window lists and the command line prints: the
// lines of a scan, and a record as JSON.
#pragma once

#include "ComEnumPorts.h"
#include "json_writer.h"
#include "port_scan.h"

#include <string>
#include <string_view>
#include <vector>

// A record's text as a reader may see it: decoded and escaped for display.
std::string displayText(std::string_view record);

// Seven lines a record and "*** END ***", or only "No Ports found!" when the
// count was 0. The lines are UTF-8, the record text in them escaped for
// display, so that each stays one line of what it says. The long report puts
// each port's identity lines (identityLines), then its names' and driver's
// where the scan has them, before the blank line that ends its block; a scan
// with statuses has each port's status lines (statusLines) after those.
std::vector<std::string> reportLines(const PortScan &scan, bool withIdentity = false);

// A record as a JSON object: port, name, path, description and usb.
JsonObject portJson(const ComInfo &record);
