// SPDX-License-Identifier: MIT
#include "port_identity.h"

#include "ascii.h"
#include "port_filter.h"
#include "port_report.h"
#include "record_text.h"
#include "text_escaping.h"

namespace {

// Text fields become JSON strings when known and null when not.
void addText(JsonObject &object, std::string_view key, std::string_view record) {
    if (record.empty())
        object.addNull(key);
    else
        object.addString(key, utf8FromRecordText(record));
}

// UTF-8 text becomes a JSON string when known and null when not.
void addUtf8(JsonObject &object, std::string_view key, const std::optional<std::string> &utf8) {
    if (utf8)
        object.addString(key, *utf8);
    else
        object.addNull(key);
}

// A long report's line "   Label = text" where the UTF-8 text is known.
void addUtf8Line(std::vector<std::string> &lines, const char *label, const std::optional<std::string> &utf8) {
    if (utf8) lines.push_back(std::string("   ") + label + " = " + escapeForDisplay(*utf8));
}

}  // namespace

std::vector<std::string> identityLines(const ComIdentity &identity) {
    std::vector<std::string> lines;
    auto text = [&lines](const char *label, std::string_view record) {
        if (!record.empty()) lines.push_back(std::string("   ") + label + " = " + displayText(record));
    };
    if (isUsbIdentity(identity)) lines.push_back("   VID:PID = " + fourHexDigits(identity.nVendorId) + ":" + fourHexDigits(identity.nProductId));
    text("Serial", recordField(identity.szSerialNumber));
    text("Manufacturer", recordField(identity.szManufacturer));
    text("Product", recordField(identity.szProduct));
    if (identity.nInterfaceNumber >= 0) lines.push_back("   Interface = " + std::to_string(identity.nInterfaceNumber));
    text("Location", recordField(identity.szLocation));
    text("HWID", identityHardwareId(identity));
    return lines;
}

void addIdentityJson(JsonObject &object, const ComIdentity &identity) {
    if (isUsbIdentity(identity)) {
        object.addString("vid", fourHexDigits(identity.nVendorId)).addString("pid", fourHexDigits(identity.nProductId));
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

std::vector<std::string> nameLines(const PortNames &names) {
    std::vector<std::string> lines;
    addUtf8Line(lines, "Interface Name", names.interfaceName);
    addUtf8Line(lines, "By-id", names.byId);
    addUtf8Line(lines, "By-path", names.byPath);
    if (names.bluetoothIncoming) {
        lines.push_back("   Bluetooth = incoming" +
                        (names.bluetoothName ? " from " + escapeForDisplay(*names.bluetoothName) : std::string()));
    } else if (names.bluetoothAddress) {
        lines.push_back("   Bluetooth = " + escapeForDisplay(*names.bluetoothAddress) +
                        (names.bluetoothName ? " " + escapeForDisplay(*names.bluetoothName) : std::string()));
    }
    return lines;
}

void addNamesJson(JsonObject &object, const PortNames &names) {
    addUtf8(object, "interface_name", names.interfaceName);
    addUtf8(object, "by_id", names.byId);
    addUtf8(object, "by_path", names.byPath);
    addUtf8(object, "bluetooth_address", names.bluetoothIncoming ? std::nullopt : names.bluetoothAddress);
    addUtf8(object, "bluetooth_name", names.bluetoothName);
}

std::vector<std::string> driverLines(const PortDriver &driver) {
    std::vector<std::string> lines;
    addUtf8Line(lines, "Driver", driver.driver);
    addUtf8Line(lines, "Driver Provider", driver.provider);
    addUtf8Line(lines, "Driver Version", driver.version);
    addUtf8Line(lines, "Driver Date", driver.date);
    return lines;
}

void addDriverJson(JsonObject &object, const PortDriver &driver) {
    addUtf8(object, "driver", driver.driver);
    addUtf8(object, "driver_provider", driver.provider);
    addUtf8(object, "driver_version", driver.version);
    addUtf8(object, "driver_date", driver.date);
}

JsonObject portJson(const ComInfo &record, const ComIdentity &identity, const PortNames &names,
                    const PortDriver &driver) {
    JsonObject object = portJson(record, identity);
    addNamesJson(object, names);
    addDriverJson(object, driver);
    return object;
}
