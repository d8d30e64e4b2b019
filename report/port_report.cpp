// SPDX-License-Identifier: MIT
#include "port_report.h"

#include "port_identity.h"
#include "record_text.h"
#include "status_report.h"

#include <cstring>
#include <memory>
#include <new>

PortScan scanPorts(int32_t verify, bool identity, bool keepUnopened) {
    PortScan scan;
    scan.counted = ComEnumPorts(nullptr, 0, verify);
    if (scan.counted <= 0) return scan;

    scan.records.resize(scan.counted);
    if (identity) scan.identities.resize(scan.counted);
    keepUnopened = keepUnopened && verify;
    if (keepUnopened) scan.openErrors.resize(scan.counted);
    int32_t filled = ComEnumPortsWithOpenErrors(scan.records.data(), identity ? scan.identities.data() : nullptr,
                                                keepUnopened ? scan.openErrors.data() : nullptr, scan.counted, verify);
    // The count is only an estimate: ports may have gone since.
    scan.records.resize(filled < 0 ? 0 : filled);
    if (identity) scan.identities.resize(scan.records.size());
    if (keepUnopened) scan.openErrors.resize(scan.records.size());
    return scan;
}

PortScan scanPortsInOneWalk(int32_t verify, bool identity, bool keepUnopened) {
    const int32_t room = 4096;
    // Left as allocated: the enumeration clears each entry it fills, so the
    // room that stays unused is never touched.
    std::unique_ptr<ComInfo[]> records(new (std::nothrow) ComInfo[room]);
    std::unique_ptr<ComIdentity[]> identities(identity ? new (std::nothrow) ComIdentity[room] : nullptr);
    // Verification keeps every port with its open's error: the ports found
    // are the count, as the counting call would answer, and those that did
    // not open go afterwards unless they are to stay.
    std::unique_ptr<uint32_t[]> openErrors(verify ? new (std::nothrow) uint32_t[room] : nullptr);
    // A system short of memory for the room still gets its report, in two walks.
    if (!records || (identity && !identities) || (verify && !openErrors))
        return scanPorts(verify, identity, keepUnopened);
    int32_t found = ComEnumPortsWithOpenErrors(records.get(), identities.get(), openErrors.get(), room, verify);
    if (found >= room) return scanPorts(verify, identity, keepUnopened);

    PortScan scan;
    scan.counted = found < 0 ? 0 : found;
    scan.records.reserve(scan.counted);
    if (identity) scan.identities.reserve(scan.counted);
    for (int32_t i = 0; i < scan.counted; ++i) {
        if (verify && !keepUnopened && openErrors[i] != 0) continue;
        scan.records.push_back(records[i]);
        if (identity) scan.identities.push_back(identities[i]);
        if (verify && keepUnopened) scan.openErrors.push_back(openErrors[i]);
    }
    return scan;
}

std::string_view recordField(const char (&field)[128]) {
    const void *end = std::memchr(field, '\0', sizeof field);
    return {field, end ? static_cast<const char *>(end) - field : sizeof field};
}

std::string displayText(std::string_view record) { return escapeForDisplay(utf8FromRecordText(record)); }

std::vector<std::string> reportLines(const PortScan &scan, bool withIdentity) {
    std::vector<std::string> lines;
    if (scan.counted <= 0) {
        lines.emplace_back("No Ports found!");
        return lines;
    }

    lines.reserve(scan.records.size() * 7 + 1);
    int position = 1;
    withIdentity = withIdentity && scan.identities.size() == scan.records.size();
    const bool withStatus = !scan.statuses.empty() && scan.statuses.size() == scan.records.size();
    for (size_t i = 0; i < scan.records.size(); ++i) {
        const ComInfo &record = scan.records[i];
        lines.push_back(std::to_string(position++) + ". Port");
        lines.push_back("   Port = " + displayText(recordField(record.szPortName)));
        lines.push_back("   Name = " + displayText(recordField(record.szFriendlyName)));
        lines.push_back("   Path = " + displayText(recordField(record.szDevicePath)));
        lines.push_back("   Desk = " + displayText(recordField(record.szDescription)));
        lines.push_back("   USB = " + std::to_string(record.bUsbDevice));
        if (withIdentity)
            for (std::string &line : identityLines(scan.identities[i])) lines.push_back(std::move(line));
        if (withStatus)
            for (std::string &line : statusLines(scan.statuses[i])) lines.push_back(std::move(line));
        lines.emplace_back("");
    }
    lines.emplace_back("*** END ***");
    return lines;
}

JsonObject portJson(const ComInfo &record) {
    JsonObject object;
    object.addString("port", utf8FromRecordText(recordField(record.szPortName)))
        .addString("name", utf8FromRecordText(recordField(record.szFriendlyName)))
        .addString("path", utf8FromRecordText(recordField(record.szDevicePath)))
        .addString("description", utf8FromRecordText(recordField(record.szDescription)))
        .addBool("usb", record.bUsbDevice != 0);
    return object;
}
