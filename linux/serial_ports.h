// SPDX-License-Identifier: MIT
// The serial ports of a Linux host, read from sysfs in one walk below a root
// folder: "/" for the programs, a synthetic tree in tests. Each port is read
// once, into the facts sysfs holds of it.
//
//     linux_host::RootFolder root("/");
//     linux_host::PortReading reading = linux_host::readSerialPorts(root, true);
//     for (const linux_host::SerialPort &port : reading.ports) std::puts(port.node.c_str());
#pragma once

#include "ComIdentity.h"
#include "port_scan.h"
#include "root_folder.h"

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace linux_host {

// What a port's hardware is, as its tty's place in sysfs tells.
enum class PortKind {
    Usb,        // below a USB interface
    Pnp,        // a UART the firmware describes, with a PNP id
    Uart,       // any other UART with hardware (platform, PCI, ...)
    Bluetooth,  // an RFCOMM link, with or without a connection
};

// What is read of a port beside what lists it, where it is asked for.
struct PortFacts {
    ComIdentity identity = unknownIdentity();  // as the records hold one: ANSI fields, cut to fit
    PortNames names;                           // what else it is known by
    PortDriver driver;
};

struct SerialPort {
    PortKind kind = PortKind::Uart;
    std::string name;          // "ttyUSB0"
    std::string node;          // "/dev/ttyUSB0"
    // Below the root: the USB interface, the UART's hardware, or a Bluetooth
    // link's tty. "sys/devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1.2/1-1.2:1.0"
    std::string deviceFolder;
    std::string description;   // the product string, the UART's chip or PNP id, else its driver
    // Its identity, names and driver as far as they were asked for; none for
    // a plain listing, which so holds no more than it shows.
    std::unique_ptr<PortFacts> facts;
};

// What is read of each port beside what lists it.
struct PortDetails {
    bool identity = false;  // its identity and names
    bool drivers = false;   // its kernel driver and that module's version
};

// The ports in natural order of their names (ttyS2 before ttyS10), or why
// they could not all be read.
struct PortReading {
    std::vector<SerialPort> ports;
    // "/sys/class/tty: Permission denied": sys/class/tty did not open, or a
    // read below it failed otherwise than for lack of what it read. Then the
    // ports are none: a part of them is no answer.
    std::optional<std::string> failure;
};

// Every port of the tree's sys/class/tty with hardware behind it, Bluetooth
// links among them, with the details asked for. With many ports, a few
// threads read shares.
PortReading readSerialPorts(const RootFolder &root, PortDetails details = {});

// A walk of fewer ttys with hardware than this takes the calling thread
// alone; each further share this many, up to 8 threads.
inline constexpr size_t portsPerThread = 64;

}  // namespace linux_host
