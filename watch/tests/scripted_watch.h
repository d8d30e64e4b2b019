// SPDX-License-Identifier: MIT
// A watch that runs on a script instead of on time: the clock moves only when
// the watch waits, straight to the next step of the script or to the
// deadline, so a watch of minutes runs in microseconds.
#pragma once

#include "port_source.h"
#include "port_watch.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <functional>
#include <string>
#include <vector>

using std::chrono::milliseconds;

// The ports of a source as the watch command scans them, with identities;
// nothing when they could not be read.
inline std::optional<std::vector<watch::Port>> watchScan(PortSource &source) {
    PortScan scan = source.scan({.identity = true});
    if (scan.failure) return std::nullopt;
    return watch::portsOf(scan);
}

class ScriptedClock final : public watch::Clock {
public:
    watch::SteadyTime start{};
    watch::SteadyTime time = start;
    // Entries are stamped from this moment on.
    watch::UtcTime utcStart = watch::UtcTime(std::chrono::seconds(1797746400));  // 2026-12-20 06:00:00 UTC

    watch::SteadyTime now() override { return time; }
    watch::UtcTime utc() override {
        return utcStart + std::chrono::duration_cast<watch::UtcTime::duration>(time - start);
    }
    long elapsed() const { return static_cast<long>(std::chrono::duration_cast<milliseconds>(time - start).count()); }
};

class ScriptedEvents final : public watch::EventSource {
public:
    explicit ScriptedEvents(ScriptedClock &clock) : clock(clock) {}

    // At that time: the machine changes (when change is given), and the
    // change is announced or not. The watch is asked to stop at the end.
    void at(long ms, std::function<void()> change, bool announce = false) {
        steps.push_back(Step{ms, std::move(change), announce, watch::Wake::Devices});
        sortSteps();
    }
    void announceAt(long ms) { at(ms, nullptr, true); }
    void wakeAt(long ms, watch::Wake wake) {
        steps.push_back(Step{ms, nullptr, true, wake});
        sortSteps();
    }
    void stopAt(long ms) { wakeAt(ms, watch::Wake::Stop); }

    watch::Wake wait(watch::SteadyTime deadline) override {
        ++waits;
        EXPECT_LT(waits, 100000) << "the watch keeps waking";
        while (!steps.empty() && clock.start + milliseconds(steps.front().ms) <= deadline) {
            Step step = std::move(steps.front());
            steps.erase(steps.begin());
            clock.time = std::max(clock.time, clock.start + milliseconds(step.ms));
            if (step.change) step.change();
            if (step.announce) return step.wake;
        }
        if (steps.empty()) {
            ADD_FAILURE() << "the script ended without a stop";
            return watch::Wake::Stop;
        }
        clock.time = std::max(clock.time, deadline);
        return watch::Wake::Deadline;
    }

private:
    struct Step {
        long ms;
        std::function<void()> change;
        bool announce;
        watch::Wake wake;
    };
    ScriptedClock &clock;
    std::vector<Step> steps;
    int waits = 0;

    void sortSteps() {
        std::stable_sort(steps.begin(), steps.end(), [](const Step &a, const Step &b) { return a.ms < b.ms; });
    }
};

// A watch over a scan, with what it reported as "<ms> <sign><port name>"
// (= present, + added, - removed) and when it scanned.
struct ScriptedWatch {
    ScriptedClock clock;
    ScriptedEvents events{clock};
    watch::Settings settings;
    watch::Scan scan;  // set by each test: watchScan of its machine's source, or a script
    watch::EventSource *source = nullptr;  // when set, the watch waits on it instead of on events
    std::vector<std::string> entries;
    std::vector<long> scans;
    // The sink fails from this entry on (counting from 1); 0: never.
    int failingEntry = 0;

    watch::Ending run() {
        auto scanning = [this] {
            scans.push_back(clock.elapsed());
            return scan();
        };
        auto sink = [this](const watch::Entry &entry) {
            if (failingEntry && static_cast<int>(entries.size()) + 1 >= failingEntry) return false;
            const char sign = entry.change == watch::Change::Present ? '=' : entry.change == watch::Change::Add ? '+' : '-';
            long ms = static_cast<long>(
                std::chrono::duration_cast<milliseconds>(entry.time - clock.utcStart).count());
            entries.push_back(std::to_string(ms) + " " + sign + entry.port.record.szPortName);
            return true;
        };
        return watch::run(scanning, source ? *source : events, clock, settings, sink);
    }
};
