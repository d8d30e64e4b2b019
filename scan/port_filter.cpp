// SPDX-License-Identifier: MIT
#include "port_filter.h"

#include "ascii.h"
#include "letter_case.h"
#include "record_text.h"

bool isUsbIdentity(const ComIdentity &identity) { return identity.nVendorId >= 0 && identity.nProductId >= 0; }

std::string identityHardwareId(const ComIdentity &identity) {
    if (!isUsbIdentity(identity)) return std::string(recordField(identity.szHardwareId));
    std::string id = "USB VID:PID=" + fourHexDigits(identity.nVendorId) + ":" + fourHexDigits(identity.nProductId);
    if (identity.szSerialNumber[0] != '\0') id += " SER=" + std::string(recordField(identity.szSerialNumber));
    if (identity.szLocation[0] != '\0') id += " LOCATION=" + std::string(recordField(identity.szLocation));
    return id;
}

bool PortFilter::accepts(const ComInfo &record, const ComIdentity &identity, const PortNames *names) const {
    if (usbOnly && record.bUsbDevice == 0 && !isUsbIdentity(identity)) return false;
    if (vendorId && identity.nVendorId != *vendorId) return false;
    if (productId && identity.nProductId != *productId) return false;
    if (serialNumber &&
        (identity.szSerialNumber[0] == '\0' ||
         foldedCase(utf8FromRecordText(recordField(identity.szSerialNumber))) != foldedCase(*serialNumber)))
        return false;
    if (match) {
        const std::string wanted = foldedCase(*match);
        auto holds = [&wanted](std::string_view utf8) { return foldedCase(utf8).find(wanted) != std::string::npos; };
        bool found = false;
        for (std::string_view text : {recordField(record.szPortName), recordField(record.szFriendlyName),
                                      recordField(record.szDescription), recordField(identity.szProduct),
                                      recordField(identity.szManufacturer)})
            found = found || holds(utf8FromRecordText(text));
        found = found || holds(utf8FromRecordText(identityHardwareId(identity)));
        found = found || (names && names->interfaceName && holds(*names->interfaceName));
        if (!found) return false;
    }
    return true;
}

bool PortFilter::accepts(const MissingDevice &device) const {
    if (vendorId && device.vendorId != vendorId) return false;
    if (productId && device.productId != productId) return false;
    if (serialNumber && (!device.serialNumber || foldedCase(*device.serialNumber) != foldedCase(*serialNumber)))
        return false;
    if (match) {
        const std::string wanted = foldedCase(*match);
        bool found = false;
        for (const std::optional<std::string> &text : {device.product, device.manufacturer, device.driver, device.location})
            found = found || (text && foldedCase(*text).find(wanted) != std::string::npos);
        if (!found) return false;
    }
    return true;  // every missing device is a USB device
}

PortScan filteredScan(const PortScan &scan, const PortFilter &filter) {
    const bool identities = scan.identities.size() == scan.records.size();
    const bool openErrors = !scan.openErrors.empty() && scan.openErrors.size() == scan.records.size();
    const bool names = !scan.names.empty() && scan.names.size() == scan.records.size();
    const bool drivers = !scan.drivers.empty() && scan.drivers.size() == scan.records.size();
    const ComIdentity unknown = unknownIdentity();
    PortScan kept;
    kept.failure = scan.failure;
    for (size_t i = 0; i < scan.records.size(); ++i) {
        const ComIdentity &identity = identities ? scan.identities[i] : unknown;
        if (!filter.accepts(scan.records[i], identity, names ? &scan.names[i] : nullptr)) continue;
        kept.records.push_back(scan.records[i]);
        if (identities) kept.identities.push_back(identity);
        if (openErrors) kept.openErrors.push_back(scan.openErrors[i]);
        if (names) kept.names.push_back(scan.names[i]);
        if (drivers) kept.drivers.push_back(scan.drivers[i]);
    }
    kept.counted = static_cast<int32_t>(kept.records.size());
    return kept;
}

std::optional<int32_t> parseUsbId(std::string_view text) {
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X')) text.remove_prefix(2);
    std::optional<uint32_t> value = hexValue(text, 4);
    if (!value) return std::nullopt;
    return static_cast<int32_t>(*value);
}
