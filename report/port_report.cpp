// SPDX-License-Identifier: MIT
#include "port_report.h"

#include "port_identity.h"
#include "record_text.h"
#include "text_escaping.h"
#include "status_report.h"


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
    const bool withNames = !scan.names.empty() && scan.names.size() == scan.records.size();
    const bool withDrivers = !scan.drivers.empty() && scan.drivers.size() == scan.records.size();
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
        if (withIdentity && withNames)
            for (std::string &line : nameLines(scan.names[i])) lines.push_back(std::move(line));
        if (withIdentity && withDrivers)
            for (std::string &line : driverLines(scan.drivers[i])) lines.push_back(std::move(line));
        if (withStatus)
            for (std::string &line :
                 statusLines(scan.statuses[i], scan.identities.size() == scan.records.size() ? &scan.identities[i] : nullptr))
                lines.push_back(std::move(line));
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
