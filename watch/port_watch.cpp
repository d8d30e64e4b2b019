// SPDX-License-Identifier: MIT
#include "port_watch.h"

#include "port_scan.h"

#include <algorithm>
#include <cstring>
#include <map>
#include <optional>
#include <set>
#include <string>
#include <utility>

namespace watch {

namespace {

// Text fields compare as the C strings they hold; bytes behind the NUL are no part of them.
bool sameText(const char (&a)[128], const char (&b)[128]) { return std::strncmp(a, b, sizeof a) == 0; }

// Two ports at one path are rare, but nothing forbids them: the second
// keeps its own place by counting.
using Key = std::pair<std::string, int>;
using Ports = std::map<Key, Port>;

const Port *find(const Ports &ports, const Key &key) {
    auto it = ports.find(key);
    return it == ports.end() ? nullptr : &it->second;
}

bool same(const Port *a, const Port *b) { return a == b || (a && b && *a == *b); }

// What has been reported, and the scan before the latest, against which a
// change must be seen twice before it is believed.
class Tracker {
public:
    // Reports the changes this scan confirms; answers whether any change is
    // left unconfirmed, or nothing when the sink failed.
    std::optional<bool> update(const std::vector<Port> &scan, Change addition, UtcTime time, const Sink &sink) {
        Ports found;
        std::vector<Key> order;
        std::map<std::string, int> seen;
        for (const Port &port : scan) {
            std::string path(pathOf(port));
            Key key{path, seen[path]++};
            found.emplace(key, port);
            order.push_back(std::move(key));
        }

        bool unsettled = false;
        std::set<Key> confirmed;
        auto consider = [&](const Key &key) {
            const Port *is = find(found, key);
            if (same(find(known, key), is)) return;
            if (previous && same(find(*previous, key), is))
                confirmed.insert(key);
            else
                unsettled = true;
        };
        for (const Key &key : knownOrder)
            if (!find(found, key)) consider(key);
        for (const Key &key : order) consider(key);
        auto isConfirmed = [&](const Key &key) { return confirmed.count(key) != 0; };

        // Departures first, then arrivals, so that a port that changed reads as leaving and coming back.
        bool written = true;
        for (const Key &key : knownOrder)
            if (written && isConfirmed(key)) written = sink(Entry{Change::Remove, known.at(key), time});
        for (const Key &key : order)
            if (written && isConfirmed(key)) written = sink(Entry{addition, found.at(key), time});

        for (const Key &key : confirmed) {
            if (const Port *is = find(found, key))
                known.insert_or_assign(key, *is);
            else
                known.erase(key);
        }
        std::vector<Key> nextOrder;
        for (const Key &key : order)
            if (find(known, key)) nextOrder.push_back(key);
        for (const Key &key : knownOrder)
            if (!find(found, key) && find(known, key)) nextOrder.push_back(key);
        knownOrder = std::move(nextOrder);
        previous = std::move(found);
        if (!written) return std::nullopt;
        return unsettled;
    }

private:
    Ports known;
    std::vector<Key> knownOrder;
    std::optional<Ports> previous;
};

class SystemClock final : public Clock {
public:
    SteadyTime now() override { return std::chrono::steady_clock::now(); }
    UtcTime utc() override { return std::chrono::system_clock::now(); }
};

}  // namespace

bool operator==(const Port &a, const Port &b) {
    const ComInfo &x = a.record, &y = b.record;
    const ComIdentity &i = a.identity, &j = b.identity;
    return x.bUsbDevice == y.bUsbDevice && sameText(x.szDevicePath, y.szDevicePath) &&
           sameText(x.szPortName, y.szPortName) && sameText(x.szFriendlyName, y.szFriendlyName) &&
           sameText(x.szDescription, y.szDescription) && i.nVendorId == j.nVendorId &&
           i.nProductId == j.nProductId && i.nInterfaceNumber == j.nInterfaceNumber &&
           sameText(i.szSerialNumber, j.szSerialNumber) && sameText(i.szManufacturer, j.szManufacturer) &&
           sameText(i.szProduct, j.szProduct) && sameText(i.szLocation, j.szLocation) &&
           sameText(i.szHardwareId, j.szHardwareId) && a.names == b.names && a.driver == b.driver;
}

std::string_view pathOf(const Port &port) {
    const char *path = port.record.szDevicePath;
    return std::string_view(path, strnlen(path, sizeof port.record.szDevicePath));
}

std::vector<Port> portsOf(const ::PortScan &scan) {
    std::vector<Port> ports(scan.records.size());
    for (size_t i = 0; i < ports.size(); ++i) {
        ports[i].record = scan.records[i];
        // A scan without identities knows none.
        ports[i].identity = i < scan.identities.size() ? scan.identities[i] : unknownIdentity();
        if (i < scan.names.size()) ports[i].names = scan.names[i];
        if (i < scan.drivers.size()) ports[i].driver = scan.drivers[i];
    }
    return ports;
}

Clock &systemClock() {
    static SystemClock clock;
    return clock;
}

Ending run(const Scan &scan, EventSource &events, Clock &clock, const Settings &settings, const Sink &sink) {
    Tracker tracker;
    bool announcedMeanwhile = false;
    // What is found before the machine has once been read was there at the start.
    Change addition = Change::Present;

    // Scans until two scans in a row agree, or the repeats run out.
    auto rescan = [&]() -> std::optional<Ending> {
        bool read = false;
        for (int repeat = 0;; ++repeat) {
            std::optional<std::vector<Port>> found = scan();
            // A scan that read nothing is no scan: it neither reports nor confirms, and is tried again.
            std::optional<bool> unsettled = true;
            if (found) {
                read = true;
                unsettled = tracker.update(*found, addition, clock.utc(), sink);
                if (!unsettled) return Ending::OutputFailed;
            }
            if (!*unsettled || repeat >= settings.repeats) break;
            if (repeat == 0) continue;  // the first repeat at once: most scans that differ were only unlucky
            SteadyTime until = clock.now() + settings.settle;
            // Measured on the clock: a source that always has an announcement may wake past it.
            while (clock.now() < until) {
                Wake wake = events.wait(until);
                if (wake == Wake::Stop) return Ending::Stopped;
                if (wake == Wake::OutputGone) return Ending::OutputFailed;
                if (wake == Wake::Devices) announcedMeanwhile = true;
            }
        }
        if (read) addition = Change::Add;
        return std::nullopt;
    };

    if (std::optional<Ending> ending = rescan()) return *ending;
    SteadyTime nextScan = clock.now() + settings.interval;
    bool gathering = false;
    SteadyTime firstAnnounced{}, lastAnnounced{};
    for (;;) {
        if (announcedMeanwhile) {
            // What was announced while a rescan ran may have happened after its last scan.
            gathering = true;
            firstAnnounced = lastAnnounced = clock.now();
            announcedMeanwhile = false;
        }
        SteadyTime deadline = nextScan;
        if (gathering)
            deadline = std::min({nextScan, lastAnnounced + settings.quiet, firstAnnounced + settings.gatherLimit});
        Wake wake = events.wait(deadline);
        if (wake == Wake::Stop) return Ending::Stopped;
        if (wake == Wake::OutputGone) return Ending::OutputFailed;
        if (wake == Wake::Devices) {
            lastAnnounced = clock.now();
            if (!gathering) firstAnnounced = lastAnnounced;
            gathering = true;
        }
        // An announcement read past the deadline puts nothing off: the rescan is due.
        if (clock.now() < deadline) continue;
        gathering = false;
        if (std::optional<Ending> ending = rescan()) return *ending;
        nextScan = clock.now() + settings.interval;
    }
}

}  // namespace watch
