// SPDX-License-Identifier: MIT
#include "watch_command.h"

#include "port_filter.h"
#include "port_report.h"
#include "port_source.h"
#include "port_watch.h"
#include "record_text.h"
#include "system_events.h"
#include "watch_report.h"

#include <memory>
#include <optional>
#include <string>
#include <vector>

int runWatchCommand(PortSource &source, const WatchRequest &request, TextOutput &out, TextOutput &err,
                    watch::EventSource &events, watch::Clock &clock) {
    watch::Settings settings;
    settings.interval = request.interval;
    // Once an ending came amid a write, nothing more is written: the source says stop at its next wait.
    bool ended = false;
    auto guarded = [&](const std::function<bool()> &write) {
        if (ended) return true;
        watch::Written written = watch::writeOutput(events, write);
        ended = written == watch::Written::Ended;
        return written != watch::Written::Failed;
    };
    auto write = [&](const watch::Entry &entry) {
        const ComInfo &record = entry.port.record;
        const ComIdentity &identity = entry.port.identity;
        const watch::Change event = entry.change;
        std::string line;
        if (request.json)
            line = watchJsonLine(event, entry.port, entry.time);
        else if (request.text == TextReport::Utf8)
            line = watchLine(event, record, identity, entry.time);
        else
            line = recordTextFromUtf8(watchLine(event, record, identity, entry.time));
        return guarded([&] {
            out << line << '\n';
            // A reader at the other end of a pipe sees each entry as it happens.
            return out.flush();
        });
    };
    // A port the filter no longer accepts has left the watch; one it accepts now has arrived.
    bool unreadable = false;  // since the last scan that read the device tree
    auto scan = [&]() -> std::optional<std::vector<watch::Port>> {
        // The JSON lines carry each port's driver, as --json does; the text lines do not.
        PortScan found = source.scan({.identity = true, .drivers = request.json});
        if (found.failure) {
            // Once for a run of such scans, which the period would repeat every few seconds.
            if (!unreadable)
                guarded([&] {
                    err << "vestrel_ports: cannot read the device tree (" << displayText(*found.failure)
                        << "); watching on\n";
                    err.flush();
                    return true;  // a note that did not get through ends nothing
                });
            unreadable = true;
            return std::nullopt;
        }
        unreadable = false;
        return watch::portsOf(request.filter.empty() ? found : filteredScan(found, request.filter));
    };
    return watch::run(scan, events, clock, settings, write) == watch::Ending::Stopped ? 0 : 1;
}

int runWatchCommand(PortSource &source, const WatchRequest &request, TextOutput &out) {
    StreamOutput err(stderr);
    // Everything the source opened is closed before the exit code is answered.
    std::unique_ptr<watch::EventSource> events = watch::openSystemEvents({});
    return runWatchCommand(source, request, out, err, *events, watch::systemClock());
}
