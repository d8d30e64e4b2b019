// SPDX-License-Identifier: MIT
// The ports as the enumeration finds them through the Win32 calls: on
// Windows, and on Linux over the simulated machines of the tests and the
// fuzzers. The Linux programs read sysfs instead, and link none of this.
#pragma once

#include "missing_device.h"
#include "port_scan.h"
#include "port_source.h"

#include <cstdint>

// Counts the ports, then fills exactly that many records, and with identity
// their identities and names in the same walk; verify goes to both calls. With
// verify, keepUnopened keeps the ports that do not open, each with its open's
// error. With drivers, each port's driver too.
PortScan scanPorts(int32_t verify, bool identity = false, bool keepUnopened = false, bool drivers = false);

// The same scan in one walk where the machine has at most a few thousand
// ports: room for all of them is offered to a single filling call, and only
// a machine with more counts and fills after all. counted is what was filled.
PortScan scanPortsInOneWalk(int32_t verify, bool identity = false, bool keepUnopened = false, bool drivers = false);

// The devices that should be serial ports but are not, in natural order of
// their places on the bus; those without a place last.
MissingSearch findMissingDevices();

// The COM numbers ComDB holds, and what holds each, in rising order.
ReservedSearch findReservedNumbers();

// How a source tells the statuses of ports: from the verifying opens alone,
// or first from the system's handle table, as Windows' programs do.
enum class HolderLookUp { OpensOnly, HandleTable };

// The ports of the Win32 enumeration, each scan in one walk.
class EnumerationPortSource final : public PortSource {
public:
    explicit EnumerationPortSource(HolderLookUp holders = HolderLookUp::OpensOnly) : holders(holders) {}

    PortScan scan(const ScanRequest &request) override;
    MissingSearch missingDevices() override { return findMissingDevices(); }
    std::vector<PortStatus> statuses(const std::vector<std::string> &devicePaths,
                                     const std::vector<std::string> &portNames, const uint32_t *openErrors) override;
    std::optional<ReservedSearch> reservedNumbers() override { return findReservedNumbers(); }

private:
    HolderLookUp holders;
};
