// SPDX-License-Identifier: MIT
#include "enumeration_scan.h"

#include "handle_table_statuses.h"

#include "record_text.h"
#include "utf8.h"

#include <cstring>
#include <memory>
#include <new>

namespace {

// A field's text up to its NUL, or all of it should it have none.
template <size_t size> std::string_view field(const char (&text)[size]) {
    return std::string_view(text, strnlen(text, size));
}

// A field's record text as valid UTF-8, and nothing for an empty field.
template <size_t size> std::optional<std::string> text(const char (&record)[size]) {
    const std::string_view known = field(record);
    return known.empty() ? std::nullopt : std::optional<std::string>(utf8FromRecordText(known));
}

// The enumeration's names as valid UTF-8.
PortNames namesOf(const ComOtherNames &names) {
    PortNames out;
    out.interfaceName = text(names.szInterfaceName);
    out.bluetoothAddress = text(names.szBluetoothAddress);
    // UTF-8 as Windows stores it, in any code page: no record text.
    const std::string_view name = field(names.szBluetoothName);
    if (!name.empty()) out.bluetoothName = validUtf8(name);
    out.bluetoothIncoming = names.bBluetoothIncoming != 0;
    return out;
}

// The enumeration's driver as valid UTF-8.
PortDriver driverOf(const ComDriver &driver) {
    return {text(driver.szService), text(driver.szProvider), text(driver.szVersion), text(driver.szDate)};
}

}  // namespace

PortScan scanPorts(int32_t verify, bool identity, bool keepUnopened, bool drivers) {
    PortScan scan;
    scan.counted = ComEnumPorts(nullptr, 0, verify);
    if (scan.counted <= 0) return scan;

    const bool identify = identity, named = identity, driven = drivers;
    scan.records.resize(scan.counted);
    if (identify) scan.identities.resize(scan.counted);
    std::vector<ComOtherNames> names(named ? scan.counted : 0);
    std::vector<ComDriver> found(driven ? scan.counted : 0);
    keepUnopened = keepUnopened && verify;
    if (keepUnopened) scan.openErrors.resize(scan.counted);
    int32_t filled = ComEnumPortsWithDrivers(scan.records.data(), identify ? scan.identities.data() : nullptr,
                                             named ? names.data() : nullptr, driven ? found.data() : nullptr,
                                             keepUnopened ? scan.openErrors.data() : nullptr, scan.counted, verify);
    // The count is only an estimate: ports may have gone since.
    scan.records.resize(filled < 0 ? 0 : filled);
    if (identify) scan.identities.resize(scan.records.size());
    if (keepUnopened) scan.openErrors.resize(scan.records.size());
    if (named)
        for (size_t i = 0; i < scan.records.size(); ++i) scan.names.push_back(namesOf(names[i]));
    if (driven)
        for (size_t i = 0; i < scan.records.size(); ++i) scan.drivers.push_back(driverOf(found[i]));
    return scan;
}

PortScan scanPortsInOneWalk(int32_t verify, bool identity, bool keepUnopened, bool drivers) {
    const int32_t room = 4096;
    const bool identify = identity, named = identity, driven = drivers;
    // Left as allocated: the enumeration clears each entry it fills, so the
    // room that stays unused is never touched.
    std::unique_ptr<ComInfo[]> records(new (std::nothrow) ComInfo[room]);
    std::unique_ptr<ComIdentity[]> identities(identify ? new (std::nothrow) ComIdentity[room] : nullptr);
    std::unique_ptr<ComOtherNames[]> names(named ? new (std::nothrow) ComOtherNames[room] : nullptr);
    std::unique_ptr<ComDriver[]> found(driven ? new (std::nothrow) ComDriver[room] : nullptr);
    // Verification keeps every port with its open's error: the ports found
    // are the count, as the counting call would answer, and those that did
    // not open go afterwards unless they are to stay.
    std::unique_ptr<uint32_t[]> openErrors(verify ? new (std::nothrow) uint32_t[room] : nullptr);
    // A system short of memory for the room still gets its report, in two walks.
    if (!records || (identify && !identities) || (named && !names) || (driven && !found) || (verify && !openErrors))
        return scanPorts(verify, identity, keepUnopened, drivers);
    int32_t listed = ComEnumPortsWithDrivers(records.get(), identities.get(), names.get(), found.get(),
                                             openErrors.get(), room, verify);
    if (listed >= room) return scanPorts(verify, identity, keepUnopened, drivers);

    PortScan scan;
    scan.counted = listed < 0 ? 0 : listed;
    scan.records.reserve(scan.counted);
    if (identify) scan.identities.reserve(scan.counted);
    for (int32_t i = 0; i < scan.counted; ++i) {
        if (verify && !keepUnopened && openErrors[i] != 0) continue;
        scan.records.push_back(records[i]);
        if (identify) scan.identities.push_back(identities[i]);
        if (named) scan.names.push_back(namesOf(names[i]));
        if (driven) scan.drivers.push_back(driverOf(found[i]));
        if (verify && keepUnopened) scan.openErrors.push_back(openErrors[i]);
    }
    return scan;
}

PortScan EnumerationPortSource::scan(const ScanRequest &request) {
    return scanPortsInOneWalk(request.verify ? 1 : 0, request.identity, request.keepUnopened, request.drivers);
}

std::vector<PortStatus> EnumerationPortSource::statuses(const std::vector<std::string> &devicePaths,
                                                        const std::vector<std::string> &portNames,
                                                        const uint32_t *openErrors) {
    if (holders == HolderLookUp::HandleTable) return HandleTableStatuses().statusesOf(devicePaths, portNames, openErrors);
    return statusesFromOpens(devicePaths.size(), openErrors);
}
