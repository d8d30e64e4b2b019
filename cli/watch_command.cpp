// SPDX-License-Identifier: MIT
#include "watch_command.h"

#include "port_filter.h"
#include "port_watch.h"
#include "record_text.h"
#include "system_events.h"
#include "watch_report.h"

#include <memory>

int runWatchCommand(const WatchRequest &request, TextOutput &out, watch::EventSource &events, watch::Clock &clock) {
    watch::Settings settings;
    settings.interval = request.interval;
    auto write = [&](const watch::Entry &entry) {
        const ComInfo &record = entry.port.record;
        const ComIdentity &identity = entry.port.identity;
        const watch::Change event = entry.change;
        if (request.json)
            out << watchJsonLine(event, record, identity, entry.time) << '\n';
        else if (request.text == TextReport::Utf8)
            out << watchLine(event, record, identity, entry.time) << '\n';
        else
            out << recordTextFromUtf8(watchLine(event, record, identity, entry.time)) << '\n';
        // A reader at the other end of a pipe sees each entry as it happens.
        return out.flush();
    };
    // A port the filter no longer accepts has left the watch; one it accepts now has arrived.
    auto scan = [&request] {
        PortScan found = scanPorts(0, true);
        return watch::portsOf(request.filter.empty() ? found : filteredScan(found, request.filter));
    };
    return watch::run(scan, events, clock, settings, write) == watch::Ending::Stopped ? 0 : 1;
}

int runWatchCommand(const WatchRequest &request, TextOutput &out) {
    // Everything the source opened is closed before the exit code is answered.
    std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({});
    return runWatchCommand(request, out, *events, watch::systemClock());
}
