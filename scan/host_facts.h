// SPDX-License-Identifier: MIT
// What a system tells of its ports beside the Win32 calls. Windows tells
// everything through them, and installs nothing; the Linux host tells its own
// facts as sysfs holds them, instead of shapes made up for Windows to parse.
// Each program installs its system's facts at start-up.
#pragma once

#include "ComEnumPorts.h"
#include "ComIdentity.h"
#include "missing_device.h"
#include "port_scan.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

class HostFacts {
public:
    virtual ~HostFacts() = default;

    // Why the last listing of ports could not read the device tree at all,
    // or nothing when it could (with or without ports in it).
    virtual std::optional<std::string> listingFailure() const = 0;
    // Whether identities come from here rather than from the enumeration.
    virtual bool tellsIdentities() const = 0;
    // The identity of each of count records of the last listing, into
    // identities[i] for records[i]; a port it does not know stays unknown.
    virtual void fillIdentities(const ComInfo *records, ComIdentity *identities, size_t count) = 0;
    // The names of each of count records of the last listing, into names[i].
    virtual void fillNames(const ComInfo *records, PortNames *names, size_t count) = 0;
    // The driver of each of count records of the last listing, into
    // drivers[i]; a host that tells none leaves them unknown.
    virtual void fillDrivers(const ComInfo *, PortDriver *, size_t) {}
    // The present USB devices that look like serial adapters but have no port.
    virtual MissingSearch missingDevices() = 0;
};

// The facts that scans ask from now on; null for none. Answers the ones before.
HostFacts *setHostFacts(HostFacts *facts);
HostFacts *hostFacts();
