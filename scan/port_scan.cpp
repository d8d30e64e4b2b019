// SPDX-License-Identifier: MIT
#include "port_scan.h"

#include "host_facts.h"
#include "record_text.h"

#include <memory>
#include <new>

namespace {

// Whether the enumeration is to gather identities, or the host tells them.
bool enumerationIdentifies(bool identity) {
    const HostFacts *facts = hostFacts();
    return identity && !(facts && facts->tellsIdentities());
}

// The host's part of a scan, once its records are in: identities where it
// tells them, and whether its device tree could be read at all.
void addHostFacts(PortScan &scan, bool identity) {
    HostFacts *facts = hostFacts();
    if (!facts) return;
    scan.failure = facts->listingFailure();
    if (identity && facts->tellsIdentities()) {
        scan.identities.assign(scan.records.size(), unknownIdentity());
        facts->fillIdentities(scan.records.data(), scan.identities.data(), scan.records.size());
    }
    if (identity) {
        scan.names.assign(scan.records.size(), PortNames{});
        facts->fillNames(scan.records.data(), scan.names.data(), scan.records.size());
    }
}

}  // namespace

ComIdentity unknownIdentity() {
    ComIdentity identity = {};
    identity.nVendorId = identity.nProductId = identity.nInterfaceNumber = -1;
    return identity;
}

PortScan scanPorts(int32_t verify, bool identity, bool keepUnopened) {
    PortScan scan;
    scan.counted = ComEnumPorts(nullptr, 0, verify);
    if (scan.counted <= 0) {
        addHostFacts(scan, identity);
        return scan;
    }

    const bool identify = enumerationIdentifies(identity);
    scan.records.resize(scan.counted);
    if (identify) scan.identities.resize(scan.counted);
    keepUnopened = keepUnopened && verify;
    if (keepUnopened) scan.openErrors.resize(scan.counted);
    int32_t filled = ComEnumPortsWithOpenErrors(scan.records.data(), identify ? scan.identities.data() : nullptr,
                                                keepUnopened ? scan.openErrors.data() : nullptr, scan.counted, verify);
    // The count is only an estimate: ports may have gone since.
    scan.records.resize(filled < 0 ? 0 : filled);
    if (identify) scan.identities.resize(scan.records.size());
    if (keepUnopened) scan.openErrors.resize(scan.records.size());
    addHostFacts(scan, identity);
    return scan;
}

PortScan scanPortsInOneWalk(int32_t verify, bool identity, bool keepUnopened) {
    const int32_t room = 4096;
    const bool identify = enumerationIdentifies(identity);
    // Left as allocated: the enumeration clears each entry it fills, so the
    // room that stays unused is never touched.
    std::unique_ptr<ComInfo[]> records(new (std::nothrow) ComInfo[room]);
    std::unique_ptr<ComIdentity[]> identities(identify ? new (std::nothrow) ComIdentity[room] : nullptr);
    // Verification keeps every port with its open's error: the ports found
    // are the count, as the counting call would answer, and those that did
    // not open go afterwards unless they are to stay.
    std::unique_ptr<uint32_t[]> openErrors(verify ? new (std::nothrow) uint32_t[room] : nullptr);
    // A system short of memory for the room still gets its report, in two walks.
    if (!records || (identify && !identities) || (verify && !openErrors))
        return scanPorts(verify, identity, keepUnopened);
    int32_t found = ComEnumPortsWithOpenErrors(records.get(), identities.get(), openErrors.get(), room, verify);
    if (found >= room) return scanPorts(verify, identity, keepUnopened);

    PortScan scan;
    scan.counted = found < 0 ? 0 : found;
    scan.records.reserve(scan.counted);
    if (identify) scan.identities.reserve(scan.counted);
    for (int32_t i = 0; i < scan.counted; ++i) {
        if (verify && !keepUnopened && openErrors[i] != 0) continue;
        scan.records.push_back(records[i]);
        if (identify) scan.identities.push_back(identities[i]);
        if (verify && keepUnopened) scan.openErrors.push_back(openErrors[i]);
    }
    addHostFacts(scan, identity);
    return scan;
}

std::string openingPath(const ComInfo &record) {
    const std::string_view path = recordField(record.szDevicePath);
    const std::string_view port = recordField(record.szPortName);
    if (path.starts_with("\\\\?\\") && !port.empty()) return "\\\\.\\" + std::string(port);
    return std::string(path);
}
