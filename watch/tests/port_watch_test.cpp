// SPDX-License-Identifier: MIT
// The watch over a simulated Windows 10 machine, on a scripted clock: what it
// reports, and when it scans.
#include "enumeration_scan.h"
#include "scripted_watch.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdio>
#include <cstring>
#include <random>
#include <set>
#include <string>
#include <vector>

namespace {

using watch::Ending;
using Entries = std::vector<std::string>;

// A mainboard port; each name has a path of its own.
win32::ComPortInterface port(const std::string &name) {
    win32::ComPortInterface device;
    device.devicePath = "\\\\?\\acpi#pnp0501#" + name + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    device.friendlyName = "Communications Port (" + name + ")";
    device.description = "Communications Port";
    device.deviceKey = win32::portNameKey(name);
    return device;
}

class PortWatchTest : public ::testing::Test {
protected:
    win32::SimulatedMachine machine;
    EnumerationPortSource source;
    ScriptedWatch w;

    PortWatchTest() { w.scan = [this] { return watchScan(source); }; }

    void add(const std::string &name) { machine.interfaces.push_back(port(name)); }
    void remove(const std::string &name) {
        std::erase_if(machine.interfaces, [&](const win32::ComPortInterface &p) { return p.devicePath == port(name).devicePath; });
    }
    void addAt(long ms, const std::string &name, bool announce = false) {
        w.events.at(ms, [this, name] { add(name); }, announce);
    }
    void removeAt(long ms, const std::string &name, bool announce = false) {
        w.events.at(ms, [this, name] { remove(name); }, announce);
    }
    // Scans of which no two agree: the first port reads another name each time.
    void scanNeverSettling() {
        w.scan = [this, scans = 0]() mutable {
            std::vector<watch::Port> ports = watchScan(source).value();
            std::snprintf(ports[0].record.szFriendlyName, sizeof ports[0].record.szFriendlyName, "Reading %d", ++scans);
            return ports;
        };
    }
};

TEST_F(PortWatchTest, ReportsThePortsPresentThenEachArrivalAndDepartureAtTheNextRescan) {
    add("COM1");
    add("COM2");
    addAt(700, "COM3");
    removeAt(3100, "COM1");
    w.events.stopAt(5000);
    EXPECT_EQ(w.run(), Ending::Stopped);
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "0 =COM2", "2000 +COM3", "4000 -COM1"}));
}

TEST_F(PortWatchTest, AnEmptyMachineReportsNothingUntilAPortArrives) {
    addAt(2500, "COM7");
    w.events.stopAt(5000);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"4000 +COM7"}));
}

TEST_F(PortWatchTest, AnAnnouncementRescansOnceItHasBeenQuiet) {
    add("COM1");
    addAt(500, "COM3", true);
    removeAt(900, "COM1", true);
    w.events.stopAt(3000);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "540 +COM3", "940 -COM1"}));
    // Each rescan is a scan and the one that confirms it; the period starts again after each.
    EXPECT_EQ(w.scans, (std::vector<long>{0, 0, 540, 540, 940, 940, 2940}));
}

TEST_F(PortWatchTest, APortThatChangesItsNameLeavesAndArrivesAtItsPath) {
    add("COM3");
    w.events.at(500, [this] {
        // The same device, renumbered: its interface path stays.
        machine.interfaces[0].deviceKey = win32::portNameKey("COM4");
        machine.interfaces[0].friendlyName = "Communications Port (COM4)";
    }, true);
    w.events.stopAt(1000);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"0 =COM3", "540 -COM3", "540 +COM4"}));
}

struct Return {
    const char *name;
    std::function<void(win32::ComPortInterface &)> change;  // null: it comes back as it left
    bool first;  // found first now
    Entries entries;
};

class PortThatComesBack : public PortWatchTest, public ::testing::WithParamInterface<Return> {};

TEST_P(PortThatComesBack, BetweenTwoRescansIsReportedOnlyWhenSomethingChanged) {
    add("COM1");
    add("COM2");
    removeAt(500, "COM2");
    w.events.at(900, [this] {
        win32::ComPortInterface back = port("COM2");
        if (GetParam().change) GetParam().change(back);
        machine.interfaces.insert(GetParam().first ? machine.interfaces.begin() : machine.interfaces.end(), back);
    });
    w.events.stopAt(3000);
    w.run();
    EXPECT_EQ(w.entries, GetParam().entries);
}

INSTANTIATE_TEST_SUITE_P(
    Watch, PortThatComesBack,
    ::testing::Values(
        Return{"Unchanged", nullptr, false, {"0 =COM1", "0 =COM2"}},
        Return{"WithAnotherDisplayName",
               [](win32::ComPortInterface &p) { p.friendlyName = "Modem Port (COM2)"; }, false,
               {"0 =COM1", "0 =COM2", "2000 -COM2", "2000 +COM2"}},
        Return{"NowUsb", [](win32::ComPortInterface &p) { p.locationInformation = "USB Serial Converter"; }, false,
               {"0 =COM1", "0 =COM2", "2000 -COM2", "2000 +COM2"}},
        // The same port name and path, but another device: another adapter in its place.
        Return{"WithAnotherSerialNumber",
               [](win32::ComPortInterface &p) { p.identity.instanceId = "USB\\VID_0403&PID_6001\\A50285BI"; }, false,
               {"0 =COM1", "0 =COM2", "2000 -COM2", "2000 +COM2"}},
        // Found first, now second: where it stands in the scan is no part of the port.
        Return{"InAnotherPlace", nullptr, true, {"0 =COM1", "0 =COM2"}}),
    [](const ::testing::TestParamInfo<Return> &info) { return info.param.name; });

TEST_F(PortWatchTest, ABurstOfAnnouncementsIsOneRescan) {
    add("COM1");
    // A hub with three adapters: their devices, interfaces and ttys, a few
    // milliseconds apart, and a port that leaves amid them.
    for (long ms = 500; ms <= 600; ms += 10) w.events.announceAt(ms);
    addAt(505, "COM4");
    addAt(535, "COM5");
    removeAt(555, "COM1");
    addAt(595, "COM6");
    w.events.stopAt(1000);
    w.run();
    // Gathered until 120 ms after the first, as the burst went on longer.
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "620 -COM1", "620 +COM4", "620 +COM5", "620 +COM6"}));
    EXPECT_EQ(w.scans, (std::vector<long>{0, 0, 620, 620}));
}

TEST_F(PortWatchTest, AnnouncementsThatNeverStopStillRescanAfterTheGatheringLimit) {
    for (long ms = 500; ms < 1500; ms += 10) w.events.announceAt(ms);
    addAt(505, "COM4");
    w.events.stopAt(1600);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"620 +COM4"}));
    // A rescan at each limit, the first with the repeat that confirms its arrival.
    EXPECT_EQ(w.scans, (std::vector<long>{0, 620, 620, 750, 880, 1010, 1140, 1270, 1400, 1530}));
}

TEST_F(PortWatchTest, WhatIsAnnouncedDuringTheRepeatsOfARescanGetsARescanOfItsOwn) {
    // Scans that keep seeing something new: the repeats of the rescan at 540
    // cannot settle it, and run out at 690.
    int scans = 0;
    w.scan = [&] {
        if (++scans >= 2 && scans <= 6) add("COM" + std::to_string(scans + 10));
        return watchScan(source);
    };
    w.events.announceAt(500);
    // Announced while the repeats wait, but there only after the last of them.
    w.events.announceAt(660);
    addAt(695, "COM9");
    w.events.stopAt(1500);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"540 +COM12", "590 +COM13", "640 +COM14", "690 +COM15", "730 +COM16", "730 +COM9"}));
}

// A stream of announcements that never dries up, as a machine busy with
// devices sends: one is always waiting, each takes readMs to read, and the
// wait answers Devices even where that reading ends past its deadline.
class BusyEvents final : public watch::EventSource {
public:
    BusyEvents(ScriptedClock &clock, long readMs, long stopMs) : clock(clock), readMs(readMs), stopMs(stopMs) {}

    watch::Wake wait(watch::SteadyTime) override {
        if (clock.elapsed() >= stopMs) return watch::Wake::Stop;
        clock.time += milliseconds(readMs);
        return watch::Wake::Devices;
    }

private:
    ScriptedClock &clock;
    long readMs, stopMs;
};

std::vector<long> every(long from, long step, long to) {
    std::vector<long> times;
    for (long ms = from; ms <= to; ms += step) times.push_back(ms);
    return times;
}

TEST_F(PortWatchTest, AnnouncementsThatAreAlwaysWaitingStillRescanAtTheGatheringLimit) {
    add("COM1");
    BusyEvents busy(w.clock, 5, 1000);
    w.source = &busy;
    w.scan = [&] {
        if (w.clock.elapsed() >= 300 && machine.interfaces.size() == 1) add("COM2");
        return watchScan(source);
    };
    EXPECT_EQ(w.run(), Ending::Stopped);
    // Each gathering starts with the read after a rescan, 5 ms on, and ends 120 ms later.
    std::vector<long> scans = {0, 0, 125, 250, 375, 375};
    for (long ms : every(500, 125, 1000)) scans.push_back(ms);
    EXPECT_EQ(w.scans, scans);
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "375 +COM2"}));
}

TEST_F(PortWatchTest, AnnouncementsThatAreAlwaysWaitingPutOffNoPeriodicRescan) {
    add("COM1");
    w.settings.interval = milliseconds(100);  // sooner than the gathering limit
    BusyEvents busy(w.clock, 5, 1000);
    w.source = &busy;
    EXPECT_EQ(w.run(), Ending::Stopped);
    std::vector<long> scans = {0};
    for (long ms : every(0, 100, 1000)) scans.push_back(ms);
    EXPECT_EQ(w.scans, scans);
}

TEST_F(PortWatchTest, AnnouncementsThatAreAlwaysWaitingPutOffNoRepeat) {
    add("COM1");
    // No two scans agree: each repeat waits the settling time, whatever is announced.
    scanNeverSettling();
    BusyEvents busy(w.clock, 5, 400);
    w.source = &busy;
    EXPECT_EQ(w.run(), Ending::Stopped);
    // Then what was announced meanwhile is gathered for its own rescan.
    EXPECT_EQ(w.scans, (std::vector<long>{0, 0, 50, 100, 150, 270, 270, 320, 370}));
}

struct Interval {
    const char *name;
    long ms;
    std::vector<long> scans;
};

class PeriodicRescan : public PortWatchTest, public ::testing::WithParamInterface<Interval> {};

TEST_P(PeriodicRescan, ComesOnceAPeriodAndCatchesWhatNobodyAnnounced) {
    add("COM1");
    w.settings.interval = milliseconds(GetParam().ms);
    addAt(GetParam().ms / 2, "COM2");
    w.events.stopAt(GetParam().scans.back() + 1);
    w.run();
    EXPECT_EQ(w.scans, GetParam().scans);
    ASSERT_EQ(w.entries.size(), 2u);
    // Seen at the first rescan after it came, which is at most one period later.
    EXPECT_EQ(w.entries[1], std::to_string(GetParam().ms) + " +COM2");
}

INSTANTIATE_TEST_SUITE_P(
    Watch, PeriodicRescan,
    ::testing::Values(Interval{"Default", 2000, {0, 0, 2000, 2000, 4000, 6000}},
                      Interval{"HalfASecond", 500, {0, 0, 500, 500, 1000, 1500, 2000}},
                      Interval{"OneMinute", 60000, {0, 0, 60000, 60000, 120000}}),
    [](const ::testing::TestParamInfo<Interval> &info) { return info.param.name; });

// A call of the enumeration that fails once, in the scan of the rescan at 2000 ms.
struct HalfWayFailure {
    const char *name;
    const char *call;
    int occurrence;  // the how-manieth call of that name in that scan fails
};

class ScanFailingHalfWay : public PortWatchTest, public ::testing::WithParamInterface<HalfWayFailure> {};

TEST_P(ScanFailingHalfWay, ReportsNothingThatTheNextScanDoesNotConfirm) {
    add("COM1");
    add("COM2");
    add("COM3");
    w.events.at(1000, [this] {
        machine.onCall = [this, seen = 0](std::string_view call) mutable {
            if (call == GetParam().call && ++seen == GetParam().occurrence) {
                machine.failCall = static_cast<int>(machine.calls.size());  // this very call
                machine.onCall = nullptr;
            }
        };
    });
    // What really happens meanwhile is still reported, once.
    removeAt(3000, "COM3");
    w.events.stopAt(5000);
    w.run();
    EXPECT_GE(machine.failCall, 1) << "the failure was never injected";
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "0 =COM2", "0 =COM3", "4000 -COM3"}));
}

INSTANTIATE_TEST_SUITE_P(
    Watch, ScanFailingHalfWay,
    ::testing::Values(
        // A counting walk that ends early sizes the filling one for fewer ports.
        HalfWayFailure{"CountingWalkEndsAtTheSecondPort", "SetupDiEnumDeviceInterfaces", 2},
        HalfWayFailure{"FillingWalkEndsAtTheSecondPort", "SetupDiEnumDeviceInterfaces", 6},
        // Three properties a port and walk: the filling walk's second port has no display name, and is left out.
        HalfWayFailure{"DisplayNameOfTheSecondPort", "SetupDiGetDeviceRegistryPropertyA", 13},
        // A port whose name could not be read looks like a changed one.
        HalfWayFailure{"PortNameOfTheThirdPort", "RegQueryValueExA", 3}),
    [](const ::testing::TestParamInfo<HalfWayFailure> &info) { return info.param.name; });

TEST_F(PortWatchTest, AScanThatNeverSettlesReportsNothingAndWaitsForThePeriod) {
    add("COM1");
    // No two scans agree, for ever.
    scanNeverSettling();
    w.events.stopAt(2220);
    w.run();
    EXPECT_EQ(w.entries, (Entries{}));
    // The first scan, its repeat at once, then repeats a settling time apart.
    EXPECT_EQ(w.scans, (std::vector<long>{0, 0, 50, 100, 150, 2150, 2150, 2200}));
}

// The device tree unreadable for a while (no file descriptors left, /sys
// gone): its scans are none, and no port is reported as gone for them.
TEST_F(PortWatchTest, AScanThatCannotReadTheMachineReportsNothingAndTheWatchGoesOn) {
    add("COM1");
    add("COM2");
    bool unreadable = false;
    w.scan = [&]() -> std::optional<std::vector<watch::Port>> {
        if (unreadable) return std::nullopt;
        return watchScan(source);
    };
    w.events.at(1000, [&] { unreadable = true; });
    w.events.announceAt(1500);
    addAt(2500, "COM3");
    w.events.at(5000, [&] { unreadable = false; });
    w.events.stopAt(7000);
    EXPECT_EQ(w.run(), Ending::Stopped);
    EXPECT_EQ(w.entries, (Entries{"0 =COM1", "0 =COM2", "5840 +COM3"}));
    // Each rescan that cannot read tries again as one that cannot settle does.
    EXPECT_EQ(w.scans, (std::vector<long>{0, 0, 1540, 1540, 1590, 1640, 1690, 3690, 3690, 3740, 3790, 3840, 5840, 5840}));
}

TEST_F(PortWatchTest, PortsFoundOnceTheMachineCanBeReadWereThereAtTheStart) {
    add("COM1");
    bool unreadable = true;
    w.scan = [&]() -> std::optional<std::vector<watch::Port>> {
        if (unreadable) return std::nullopt;
        return watchScan(source);
    };
    w.events.at(1000, [&] { unreadable = false; });
    addAt(2500, "COM2");
    w.events.stopAt(5000);
    w.run();
    EXPECT_EQ(w.entries, (Entries{"2150 =COM1", "4150 +COM2"}));
}

TEST_F(PortWatchTest, EndsWhenAskedAndWhenTheOutputIsGone) {
    struct Case {
        const char *name;
        watch::Wake wake;
        int failingEntry;
        Ending ending;
        size_t entries;
    };
    for (const Case &c : {Case{"stop", watch::Wake::Stop, 0, Ending::Stopped, 3},
                          Case{"reader gone", watch::Wake::OutputGone, 0, Ending::OutputFailed, 3},
                          Case{"write failed", watch::Wake::Stop, 3, Ending::OutputFailed, 2}}) {
        SCOPED_TRACE(c.name);
        ScriptedWatch watch;
        watch.scan = w.scan;
        watch.failingEntry = c.failingEntry;
        machine.interfaces = {port("COM1"), port("COM2")};
        watch.events.at(1000, [this] { add("COM3"); }, true);
        watch.events.wakeAt(1500, c.wake);
        EXPECT_EQ(watch.run(), c.ending);
        EXPECT_EQ(watch.entries.size(), c.entries);
        // Nothing is scanned once the output has failed.
        EXPECT_EQ(watch.scans.size(), 4u);
    }
}

// Whatever the scans find, in whatever order, with paths shared or empty: the
// entries, applied in turn to an empty list, give the ports of the last scan
// each time a rescan has settled.
TEST(PortWatchEntries, ReplayedGiveWhatTheScansFound) {
    auto describe = [](const watch::Port &p) {
        return std::string(p.record.szDevicePath) + "|" + p.record.szPortName + "|" + p.record.szFriendlyName;
    };
    auto portAt = [](const std::string &path, const std::string &name) {
        watch::Port p{};
        std::strncpy(p.record.szDevicePath, path.c_str(), sizeof p.record.szDevicePath - 1);
        std::strncpy(p.record.szPortName, name.c_str(), sizeof p.record.szPortName - 1);
        std::strncpy(p.record.szFriendlyName, name.c_str(), sizeof p.record.szFriendlyName - 1);
        p.identity.nVendorId = p.identity.nProductId = p.identity.nInterfaceNumber = -1;
        return p;
    };
    const std::vector<std::string> paths = {"/dev/ttyS0", "/dev/ttyUSB0", "/dev/ttyACM0", ""};
    const std::vector<std::string> names = {"COM1", "COM2", "COM3"};
    for (unsigned seed = 1; seed <= 20; ++seed) {
        SCOPED_TRACE("seed " + std::to_string(seed));
        std::mt19937 random(seed);
        auto pick = [&random](size_t n) { return std::uniform_int_distribution<size_t>(0, n - 1)(random); };
        std::vector<watch::Port> found;
        std::multiset<std::string> replayed;
        int mismatches = 0;
        auto change = [&] {
            for (size_t n = 1 + pick(3); n > 0; --n) {
                switch (pick(4)) {
                case 0:
                case 1: {
                    // Anywhere in the scan's order.
                    watch::Port arrival = portAt(paths[pick(paths.size())], names[pick(names.size())]);
                    found.insert(found.begin() + pick(found.size() + 1), arrival);
                    break;
                }
                case 2:
                    if (!found.empty()) found.erase(found.begin() + pick(found.size()));
                    break;
                case 3:
                    if (!found.empty())
                        std::strcpy(found[pick(found.size())].record.szFriendlyName, names[pick(names.size())].c_str());
                    break;
                }
            }
        };
        ScriptedWatch w;
        w.scan = [&] { return found; };
        for (long step = 1; step <= 100; ++step) {
            w.events.at(step * 100, [&] {
                std::multiset<std::string> scanned;
                for (const watch::Port &p : found) scanned.insert(describe(p));
                if (scanned != replayed) ++mismatches;
                change();
            }, true);
            // Now and then a second change within the same burst.
            if (step % 3 == 0) w.events.at(step * 100 + 20, change, true);
        }
        w.events.stopAt(10100);
        auto sink = [&](const watch::Entry &entry) {
            if (entry.change == watch::Change::Remove) {
                auto it = replayed.find(describe(entry.port));
                EXPECT_NE(it, replayed.end()) << "removed what was never there: " << describe(entry.port);
                if (it != replayed.end()) replayed.erase(it);
            } else {
                replayed.insert(describe(entry.port));
            }
            return true;
        };
        watch::run(w.scan, w.events, w.clock, w.settings, sink);
        EXPECT_EQ(mismatches, 0);
    }
}

}  // namespace
