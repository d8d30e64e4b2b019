// SPDX-License-Identifier: MIT
// vestrel_ports --watch over a simulated machine, on a scripted clock: the
// filters decide which ports the watch sees, and the JSON lines carry the
// event, the time and the port's identity.
#include "watch_command.h"

#include "enumeration_scan.h"
#include "scripted_watch.h"

#include <simulated_machine.h>

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <sstream>
#include <string>
#include <vector>

namespace {

// A USB port whose device has this instance id, which gives its vendor id.
win32::ComPortInterface usbPort(const std::string &name, const std::string &instanceId) {
    win32::ComPortInterface port;
    port.devicePath = "\\\\?\\usb#" + name + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    port.friendlyName = "USB Serial Device (" + name + ")";
    port.description = "USB Serial Device";
    port.locationInformation = "USB Serial Converter";
    port.deviceKey = win32::portNameKey(name);
    port.identity.instanceId = instanceId;
    return port;
}

const char arduino[] = "USB\\VID_2341&PID_0043\\85736323838351F0E1F1";
const char otherArduino[] = "USB\\VID_2341&PID_0043\\9573630313935170E0A1";
const char ftdi[] = "USB\\VID_0403&PID_6001\\A50285BI";

TEST(WatchCommand, SeesOnlyThePortsTheFiltersPassAndWhatStopsPassingThemLeaves) {
    win32::SimulatedMachine machine;
    win32::ComPortInterface board = usbPort("COM1", ftdi);
    board.locationInformation.reset();
    board.devicePath = "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    machine.interfaces = {board, usbPort("COM3", arduino), usbPort("COM4", ftdi)};

    ScriptedClock clock;
    ScriptedEvents events(clock);
    events.at(500, [&] { machine.interfaces.push_back(usbPort("COM5", otherArduino)); }, true);
    events.at(900, [&] { machine.interfaces.push_back(usbPort("COM6", ftdi)); }, true);
    // Another adapter in COM3's place: it no longer passes --vid 2341.
    events.at(1300, [&] { machine.interfaces[1].identity.instanceId = ftdi; }, true);
    events.stopAt(2000);

    WatchRequest request;
    request.json = true;
    request.filter.vendorId = 0x2341;
    StringOutput out, err;
    EnumerationPortSource source;
    EXPECT_EQ(runWatchCommand(source, request, out, err, events, clock), 0);
    EXPECT_EQ(err.text, "");

    std::vector<std::string> entries;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json entry = nlohmann::json::parse(line);
        EXPECT_EQ(entry["vid"], "2341") << line;
        entries.push_back(entry["time"].get<std::string>() + " " + entry["event"].get<std::string>() + " " +
                          entry["port"].get<std::string>() + " " + entry["serial_number"].get<std::string>());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"2026-12-20T06:00:00.000Z present COM3 85736323838351F0E1F1",
                                                 "2026-12-20T06:00:00.540Z add COM5 9573630313935170E0A1",
                                                 "2026-12-20T06:00:01.340Z remove COM3 85736323838351F0E1F1"}));
}

// The simulated machine's ports, but none and a failure while failure is set,
// as a system whose device tree cannot be read.
class UnreadableTree final : public PortSource {
public:
    std::optional<std::string> failure;

    PortScan scan(const ScanRequest &request) override {
        if (!failure) return ports.scan(request);
        PortScan none;
        none.failure = failure;
        return none;
    }
    MissingSearch missingDevices() override { return {}; }

private:
    EnumerationPortSource ports;
};

TEST(WatchCommand, ADeviceTreeThatCannotBeReadIsSaidOnceAWhileAndNoPortLeavesForIt) {
    win32::SimulatedMachine machine;
    machine.interfaces = {usbPort("COM3", arduino)};
    UnreadableTree tree;

    ScriptedClock clock;
    ScriptedEvents events(clock);
    // Unreadable, a tree finds no port; twice for a while, each over several rescans.
    auto unreadable = [&](const char *why) {
        tree.failure = why;
        machine.interfaces.clear();
    };
    auto readable = [&] {
        tree.failure.reset();
        machine.interfaces = {usbPort("COM3", arduino)};
    };
    events.at(1000, [&] { unreadable("/sys/class/tty: Too many open files"); });
    events.announceAt(3000);
    events.at(5000, readable);
    events.at(7000, [&] { unreadable("/sys/class/tty: Permission denied"); });
    events.stopAt(12000);

    WatchRequest request;
    request.json = true;
    StringOutput out, err;
    int status = runWatchCommand(tree, request, out, err, events, clock);
    EXPECT_EQ(status, 0);
    std::vector<std::string> entries;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) {
        nlohmann::json entry = nlohmann::json::parse(line);
        entries.push_back(entry["event"].get<std::string>() + " " + entry["port"].get<std::string>());
    }
    EXPECT_EQ(entries, (std::vector<std::string>{"present COM3"}));
    EXPECT_EQ(err.text,
              "vestrel_ports: cannot read the device tree (/sys/class/tty: Too many open files); watching on\n"
              "vestrel_ports: cannot read the device tree (/sys/class/tty: Permission denied); watching on\n");
}

}  // namespace
