// SPDX-License-Identifier: MIT
#include "linux_port_source.h"

#include "FixedText.h"
#include "missing_devices.h"
#include "port_opening.h"
#include "utf8.h"

#include <algorithm>
#include <cstring>

namespace linux_host {

// Turns the serial ports read below a root folder into the records that scans and the
// array-filling enumeration hand out. Both call readSerialPorts first, try each node with
// PortOpening when asked to verify, and shape what they keep through recordOf. The status query
// starts instead from device paths given by the caller and adjusts the nodes' states with earlier
// open errors. The nodes member is built from the root member, so root must stay declared before
// it.
LinuxPortSource::LinuxPortSource(const std::string &rootPath, const UserAccounts *accounts)
    : root(rootPath), nodes(root, accounts) {}

ComInfo recordOf(const SerialPort &port) {
    const size_t fieldSize = sizeof ComInfo{}.szPortName;
    ComInfo record = {};
    CopyView(record.szPortName, fieldSize, port.name);
    CopyView(record.szDevicePath, fieldSize, port.node);
    // Both texts fit their fields: a product string may be 378 bytes.
    const std::string suffix = " (" + port.name + ")";
    // For "ttyUSB0" the suffix takes 10 bytes, leaving the description fieldSize - 11 with one
    // byte for the terminator. Comparing before subtracting keeps the unsigned size from wrapping;
    // a suffix that fills the field leaves no description.
    const size_t room = fieldSize - 1 > suffix.size() ? fieldSize - 1 - suffix.size() : 0;
    CopyView(record.szFriendlyName, fieldSize, std::string(utf8Prefix(port.description, room)) + suffix);
    CopyView(record.szDescription, fieldSize, utf8Prefix(port.description, fieldSize - 1));
    record.bUsbDevice = port.kind == PortKind::Usb ? 1 : 0;
    return record;
}

PortScan LinuxPortSource::scan(const ScanRequest &request) {
    PortScan scan;
    PortReading reading = readSerialPorts(root, {.identity = request.identity, .drivers = request.drivers});
    if (reading.failure) {
        scan.failure = std::move(reading.failure);
        return scan;
    }
    // Taken before verification, so it can exceed the number of records when refused ports are
    // dropped.
    scan.counted = static_cast<int32_t>(reading.ports.size());
    PortOpening opening(root);
    for (const SerialPort &port : reading.ports) {
        if (request.verify) {
            const uint32_t error = opening.openAlone(port.node);
            // Success is stored too, so openErrors[i] belongs to records[i]. Without keepUnopened
            // a refused port is skipped before any list grows, which keeps the requested lists
            // aligned with the records.
            if (request.keepUnopened)
                scan.openErrors.push_back(error);
            else if (error != win32_error::success)
                continue;
        }
        scan.records.push_back(recordOf(port));
        if (request.identity) {
            scan.identities.push_back(port.facts->identity);
            scan.names.push_back(port.facts->names);
        }
        if (request.drivers) scan.drivers.push_back(port.facts->driver);
    }
    return scan;
}

MissingSearch LinuxPortSource::missingDevices() { return findMissingDevices(root); }

std::vector<PortStatus> LinuxPortSource::statuses(const std::vector<std::string> &devicePaths,
                                                  const std::vector<std::string> &, const uint32_t *openErrors) {
    std::vector<PortStatus> statuses = nodes.read(devicePaths);
    // A null openErrors skips the loop; otherwise it needs an entry for each status, index for
    // index.
    for (size_t i = 0; i < statuses.size() && openErrors; ++i) {
        // A port that looks free but did not open alone is held by someone this
        // user may not see; any other refusal the lookup cannot explain.
        if (openErrors[i] != win32_error::success && statuses[i].state == PortState::Free)
            statuses[i] =
                openErrors[i] == win32_error::sharingViolation ? PortStatus{PortState::Busy, {}, {}} : PortStatus{};
    }
    return statuses;
}

int32_t enumeratePorts(const RootFolder &root, ComInfo *records, int32_t capacity, int32_t verify) {
    if (capacity < 0) return 0;
    if (capacity > 0) std::memset(records, 0, sizeof(ComInfo) * static_cast<size_t>(capacity));
    PortReading reading = readSerialPorts(root);
    const size_t found = reading.ports.size();
    // The count does not verify, as the Win32 enumeration's does not: it sizes the filling.
    if (capacity == 0) return static_cast<int32_t>(found);
    PortOpening opening(root);
    int32_t kept = 0;
    for (size_t i = 0; i < std::min(found, static_cast<size_t>(capacity)); ++i) {
        const SerialPort &port = reading.ports[i];
        if (verify && opening.openAlone(port.node) != win32_error::success) continue;
        // Accepted ports are packed from the front, so the entries past kept stay zeroed.
        records[kept++] = recordOf(port);
    }
    return kept;
}

}  // namespace linux_host
