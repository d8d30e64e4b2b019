// SPDX-License-Identifier: MIT
// Watching the ports come and go: rescan, compare with what was reported,
// report the difference. Device announcements only say when to look; what a
// scan finds is the truth, and a periodic rescan catches what nobody announced.
//
// The clock and the source of announcements are passed in, so that tests run
// a watch of many seconds without waiting for any of them:
//
//     watch::Settings settings;               // 2 s period
//     watch::run(scan, events, watch::systemClock(), settings, print);
#pragma once

#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "port_scan.h"

#include <chrono>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace watch {

using SteadyTime = std::chrono::steady_clock::time_point;
using UtcTime = std::chrono::system_clock::time_point;
using std::chrono::milliseconds;

class Clock {
public:
    virtual ~Clock() = default;
    virtual SteadyTime now() = 0;  // for deadlines
    virtual UtcTime utc() = 0;     // for the entries' time stamps
};
Clock &systemClock();

enum class Wake {
    Deadline,    // the deadline passed
    Devices,     // one or more devices were announced
    Stop,        // asked to end (a signal, Ctrl-C, the console closing)
    OutputGone,  // the reader of the output went away
};

// Where announcements come from: the kernel, the window manager, a test's script.
class EventSource {
public:
    virtual ~EventSource() = default;
    // Blocks until the deadline or an earlier wake; Deadline only once now()
    // has reached it.
    virtual Wake wait(SteadyTime deadline) = 0;
};

}  // namespace watch

namespace watch {

// One port as a scan found it. A port is known by its path.
struct Port {
    ComInfo record;
    ComIdentity identity;
    PortNames names;
    PortDriver driver;
};
bool operator==(const Port &a, const Port &b);
std::string_view pathOf(const Port &port);

// A scan of the machine: the ports present, in the enumeration's order, or
// nothing when the machine could not be read at all. Such a scan tells
// nothing: no port has left because of it.
using Scan = std::function<std::optional<std::vector<Port>>()>;
// The ports of a scan made with identities, in its order.
std::vector<Port> portsOf(const ::PortScan &scan);

enum class Change { Present, Add, Remove };
struct Entry {
    Change change;
    const Port &port;
    UtcTime time;
};
// Writes one entry; answers false when it could not be written.
using Sink = std::function<bool(const Entry &entry)>;

struct Settings {
    milliseconds interval{2000};  // the periodic rescan
    // A burst of announcements is gathered into one rescan: it runs once
    // they have been quiet this long, and at the latest this long after the
    // first, or when the period is up if that is sooner.
    milliseconds quiet{40};
    milliseconds gatherLimit{120};
    // A change is reported only once two scans in a row agree on it, so a scan
    // that failed half-way, or a device caught half-made, reports nothing. After
    // the first repeat, further ones wait this long, a few times at most;
    // the periodic rescan then takes over. A scan that could not read the
    // machine is repeated in the same way.
    milliseconds settle{50};
    int repeats = 4;
};

enum class Ending { Stopped, OutputFailed };

// Reports the ports present, then each change, until the source says stop
// or the sink fails.
Ending run(const Scan &scan, EventSource &events, Clock &clock, const Settings &settings, const Sink &sink);

}  // namespace watch
