// SPDX-License-Identifier: MIT
// The announcements of the system the watch runs on: on Linux the kernel's
// uevents for ttys and USB devices, on Windows the device notifications of
// the COM-port interface class. Each build compiles one of the two.
#pragma once

#include "port_watch.h"

#include <memory>

namespace watch {

struct SystemEventOptions {
    // Takes the program's ways of being asked to end: SIGINT, SIGTERM and
    // SIGHUP on Linux (blocked in the calling thread and read from a file:
    // other threads must block them too); Ctrl-C, Ctrl-Break and the console
    // closing on Windows.
    bool endings = true;
    // Wakes with OutputGone when the reader of standard output, a pipe or a
    // socket, has gone. Either way, writing to such a stdout then fails
    // instead of killing the process.
    bool watchOutput = true;
};

// Never fails: where the system gives no announcements (no netlink in a
// container, Windows NT 4), the source only waits, and the periodic rescan
// does the work. Everything it opened is closed when it is destroyed.
std::unique_ptr<EventSource> openSystemEvents(const SystemEventOptions &options);

// Whether the system announces devices to this source at all.
bool announces(const EventSource &source);

}  // namespace watch
