// SPDX-License-Identifier: MIT
// Installs, before main runs, a simulated machine with a port on the board
// and a USB adapter, and makes its ports the program's, so that the programs
// can be tested whole without the host's ports: linked in place of
// linux_system_ports. Their statuses come from the opens alone.
#include "enumeration_scan.h"
#include "port_fixtures.h"

namespace {

win32::SimulatedMachine machine;
const bool filled = [] {
    machine.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM4", "USB Serial Port (COM4)")};
    return true;
}();

}  // namespace

PortSource &systemPortSource() {
    static EnumerationPortSource source;
    return source;
}
