// SPDX-License-Identifier: MIT
// The watch's entries, as the command line prints them: one line each, as
// text for a person or as JSON Lines for a program.
#pragma once

#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "json_writer.h"
#include "port_watch.h"

#include <chrono>
#include <string>

// "2026-12-20T06:01:02.345Z": UTC, to the millisecond.
std::string utcTimestamp(std::chrono::system_clock::time_point time);

// "07:01:02.345 + ttyUSB0  FT232R USB UART (ttyUSB0)  /dev/ttyUSB0  USB VID:PID=0403:6001 SER=A50285BI":
// the local time, "=" for a port present at the start, "+" for one that
// arrived and "-" for one that left, then the port name, display name, path
// and, where known, the hardware id of its identity, two spaces apart, each
// escaped for display.
std::string watchLine(watch::Change event, const ComInfo &record, const ComIdentity &identity,
                      std::chrono::system_clock::time_point time);

// {"event":"add","time":"2026-12-20T06:01:02.345Z", then the keys of the
// port's --json object}, on one line.
std::string watchJsonLine(watch::Change event, const watch::Port &port, std::chrono::system_clock::time_point time);
