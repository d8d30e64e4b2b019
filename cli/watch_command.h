// SPDX-License-Identifier: MIT
// vestrel_ports --watch: the ports present, then each port that arrives or
// leaves, one line an entry, until the watch is asked to end.
#pragma once

#include "port_filter.h"
#include "port_source.h"
#include "ports_command.h"

#include <chrono>

struct WatchRequest {
    bool json = false;
    TextReport text = TextReport::Utf8;        // how text lines reach out
    std::chrono::milliseconds interval{2000};  // the periodic rescan
    PortFilter filter;                         // only the ports it accepts are watched
};

namespace watch {
class Clock;
class EventSource;
}  // namespace watch

// Watches the source's machine, writing each entry to out, standard output,
// and flushing it at once; a device tree that cannot be read is said on
// standard error, once until it can be read again. Answers the exit code: 0
// when asked to end (a signal, Ctrl-C, the console closing), also while a
// reader leaves the output full, 1 when out could no longer be written.
int runWatchCommand(PortSource &source, const WatchRequest &request, TextOutput &out);
// The same on the given announcements and clock, with err for standard error.
int runWatchCommand(PortSource &source, const WatchRequest &request, TextOutput &out, TextOutput &err,
                    watch::EventSource &events, watch::Clock &clock);
