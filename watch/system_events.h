// SPDX-License-Identifier: MIT
// The announcements of the system the watch runs on: on Linux the kernel's
// uevents for ttys and USB devices, on Windows the device notifications of
// the COM-port interface class. Each build compiles one of the two.
#pragma once

#include "port_watch.h"

#include <functional>
#include <memory>

namespace watch {

struct SystemEventOptions {
    // Takes the program's ways of being asked to end: SIGINT, SIGTERM and
    // SIGHUP on Linux (blocked in the calling thread and read from a file:
    // other threads must block them too); Ctrl-C, Ctrl-Break and the console
    // closing on Windows.
    bool endings = true;
    // Wakes with OutputGone when the reader of standard output, a pipe or a
    // socket, has gone, or standard output was closed from the start. Either
    // way, writing to such a stdout then fails instead of killing the process.
    bool watchOutput = true;
};

// Never fails: where the system gives no announcements (no netlink in a
// container, Windows NT 4), the source only waits, and the periodic rescan
// does the work. Everything it opened is closed when it is destroyed, but
// for the /dev/null it puts on Linux in the place of a closed standard
// input, output (read-only, so that writes still fail) or error: it stays,
// so that nothing opened later lands there and gets the program's output.
std::unique_ptr<EventSource> openSystemEvents(const SystemEventOptions &options);

enum class Written { All, Failed, Ended };

// Runs write, which writes to standard output or error and answers whether
// all of it got through, such that an ending asked for meanwhile ends the
// watch however long a reader leaves the output full: on Linux the write is
// cut short, standard output and error lead to /dev/null from then on, and
// the source's next wait answers Stop. Ended whenever an ending came first.
// With any other source, write just runs.
Written writeOutput(EventSource &source, const std::function<bool()> &write);

// Whether the system announces devices to this source at all.
bool announces(const EventSource &source);

}  // namespace watch
