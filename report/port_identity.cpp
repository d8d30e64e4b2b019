// SPDX-License-Identifier: MIT
#include "port_identity.h"

#include "port_report.h"
#include "record_text.h"

#include <cstdio>

namespace {

std::string hex4(int32_t id) {
    char text[8];
    std::snprintf(text, sizeof text, "%04x", static_cast<unsigned>(id) & 0xFFFFu);
    return text;
}

bool usb(const ComIdentity &identity) { return identity.nVendorId >= 0 && identity.nProductId >= 0; }

char lower(char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c + ('a' - 'A')) : c; }

std::string lowered(std::string text) {
    for (char &c : text) c = lower(c);
    return text;
}

// Text fields become JSON strings when known and null when not.
void addText(JsonObject &object, std::string_view key, std::string_view record) {
    if (record.empty())
        object.addNull(key);
    else
        object.addString(key, utf8FromRecordText(record));
}

}  // namespace

std::string identityHardwareId(const ComIdentity &identity) {
    if (!usb(identity)) return std::string(recordField(identity.szHardwareId));
    std::string id = "USB VID:PID=" + hex4(identity.nVendorId) + ":" + hex4(identity.nProductId);
    if (identity.szSerialNumber[0] != '\0') id += " SER=" + std::string(recordField(identity.szSerialNumber));
    if (identity.szLocation[0] != '\0') id += " LOCATION=" + std::string(recordField(identity.szLocation));
    return id;
}

std::vector<std::string> identityLines(const ComIdentity &identity) {
    std::vector<std::string> lines;
    auto text = [&lines](const char *label, std::string_view record) {
        if (!record.empty()) lines.push_back(std::string("   ") + label + " = " + displayText(record));
    };
    if (usb(identity)) lines.push_back("   VID:PID = " + hex4(identity.nVendorId) + ":" + hex4(identity.nProductId));
    text("Serial", recordField(identity.szSerialNumber));
    text("Manufacturer", recordField(identity.szManufacturer));
    text("Product", recordField(identity.szProduct));
    if (identity.nInterfaceNumber >= 0) lines.push_back("   Interface = " + std::to_string(identity.nInterfaceNumber));
    text("Location", recordField(identity.szLocation));
    text("HWID", identityHardwareId(identity));
    return lines;
}

void addIdentityJson(JsonObject &object, const ComIdentity &identity) {
    if (usb(identity)) {
        object.addString("vid", hex4(identity.nVendorId)).addString("pid", hex4(identity.nProductId));
    } else {
        object.addNull("vid").addNull("pid");
    }
    addText(object, "serial_number", recordField(identity.szSerialNumber));
    addText(object, "manufacturer", recordField(identity.szManufacturer));
    addText(object, "product", recordField(identity.szProduct));
    if (identity.nInterfaceNumber >= 0)
        object.addNumber("interface", identity.nInterfaceNumber);
    else
        object.addNull("interface");
    addText(object, "location", recordField(identity.szLocation));
    addText(object, "hwid", identityHardwareId(identity));
}

JsonObject portJson(const ComInfo &record, const ComIdentity &identity) {
    JsonObject object = portJson(record);
    addIdentityJson(object, identity);
    return object;
}

bool PortFilter::accepts(const ComInfo &record, const ComIdentity &identity) const {
    if (usbOnly && record.bUsbDevice == 0 && !usb(identity)) return false;
    if (vendorId && identity.nVendorId != *vendorId) return false;
    if (productId && identity.nProductId != *productId) return false;
    if (serialNumber && (identity.szSerialNumber[0] == '\0' ||
                         lowered(utf8FromRecordText(recordField(identity.szSerialNumber))) != lowered(*serialNumber)))
        return false;
    if (match) {
        const std::string wanted = lowered(*match);
        bool found = false;
        for (std::string_view text : {recordField(record.szPortName), recordField(record.szFriendlyName),
                                      recordField(record.szDescription), recordField(identity.szProduct),
                                      recordField(identity.szManufacturer)})
            found = found || lowered(utf8FromRecordText(text)).find(wanted) != std::string::npos;
        found = found || lowered(utf8FromRecordText(identityHardwareId(identity))).find(wanted) != std::string::npos;
        if (!found) return false;
    }
    return true;
}

PortScan filteredScan(const PortScan &scan, const PortFilter &filter) {
    const bool identities = scan.identities.size() == scan.records.size();
    const bool openErrors = !scan.openErrors.empty() && scan.openErrors.size() == scan.records.size();
    ComIdentity unknown = {};
    unknown.nVendorId = unknown.nProductId = unknown.nInterfaceNumber = -1;
    PortScan kept;
    for (size_t i = 0; i < scan.records.size(); ++i) {
        const ComIdentity &identity = identities ? scan.identities[i] : unknown;
        if (!filter.accepts(scan.records[i], identity)) continue;
        kept.records.push_back(scan.records[i]);
        if (identities) kept.identities.push_back(identity);
        if (openErrors) kept.openErrors.push_back(scan.openErrors[i]);
    }
    kept.counted = static_cast<int32_t>(kept.records.size());
    return kept;
}

std::optional<int32_t> parseUsbId(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    if (text.empty() || text.size() > 4) return std::nullopt;
    int32_t value = 0;
    for (char c : text) {
        c = lower(c);
        int digit = c >= '0' && c <= '9' ? c - '0' : c >= 'a' && c <= 'f' ? c - 'a' + 10 : -1;
        if (digit < 0) return std::nullopt;
        value = value * 16 + digit;
    }
    return value;
}
