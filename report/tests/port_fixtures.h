// SPDX-License-Identifier: MIT
// Small simulated machines for the tests of the report, the window and the
// command line: ports as a Windows 2000 or later machine lists them.
#pragma once

#include <simulated_machine.h>

#include <string>

namespace fixtures {

// A port on the mainboard, as the serial port class installer registers it.
inline win32::ComPortInterface boardPort(const std::string &portName) {
    win32::ComPortInterface port;
    port.devicePath = "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    port.friendlyName = "Communications Port (" + portName + ")";
    port.description = "Communications Port";
    port.deviceKey = win32::portNameKey(portName);
    return port;
}

// A USB serial adapter: the hub driver's location information marks it.
inline win32::ComPortInterface usbAdapter(const std::string &portName, const std::string &friendlyName) {
    win32::ComPortInterface port;
    port.devicePath = "\\\\?\\usb#vid_0403&pid_6001#a1b2c3#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    port.friendlyName = friendlyName;
    port.description = "USB Serial Port";
    port.locationInformation = "USB Serial Converter";
    port.deviceKey = win32::portNameKey(portName);
    return port;
}

// The ports are there for the counting call and gone for the filling call.
inline void vanishBeforeFilling(win32::SimulatedMachine &machine) {
    machine.onCall = [&machine, lists = 0](std::string_view call) mutable {
        if (call == "SetupDiGetClassDevsA" && ++lists == 2) machine.interfaces.clear();
    };
}

}  // namespace fixtures
