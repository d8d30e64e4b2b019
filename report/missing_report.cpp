// SPDX-License-Identifier: MIT
#include "missing_report.h"

#include "ascii.h"
#include "remedies.h"
#include "text_escaping.h"
#include "utf8.h"

std::vector<std::string> missingLines(const std::vector<MissingDevice> &devices) {
    if (devices.empty()) return {"No missing devices found."};
    std::vector<std::string> lines;
    int position = 1;
    for (const MissingDevice &device : devices) {
        auto text = [&lines](const char *label, const std::optional<std::string> &utf8) {
            if (utf8) lines.push_back(std::string("   ") + label + " = " + escapeForDisplay(*utf8));
        };
        lines.push_back(std::to_string(position++) + ". Missing");
        text("Device", device.location);
        if (device.vendorId && device.productId)
            lines.push_back("   VID:PID = " + fourHexDigits(*device.vendorId) + ":" + fourHexDigits(*device.productId));
        text("Serial", device.serialNumber);
        text("Manufacturer", device.manufacturer);
        text("Product", device.product);
        if (device.interfaceNumber) lines.push_back("   Interface = " + std::to_string(*device.interfaceNumber));
        text("Driver", device.driver);
        std::string reason = missingReasonName(device.reason);
        if (device.problemCode) reason += " (code " + std::to_string(*device.problemCode) + ")";
        lines.push_back("   Reason = " + reason);
        for (const PortHolder &holder : device.holders)
            lines.push_back("   Holder = " + std::to_string(holder.pid) + " " + escapeForDisplay(validUtf8(holder.command)));
        const std::string remedy = missingDeviceRemedy(device);
        if (!remedy.empty()) lines.push_back("   Remedy = " + escapeForDisplay(remedy));
        lines.emplace_back("");
    }
    lines.emplace_back("*** END ***");
    return lines;
}

JsonObject missingJson(const MissingDevice &device) {
    JsonObject object;
    auto text = [&object](std::string_view key, const std::optional<std::string> &utf8) {
        if (utf8)
            object.addString(key, *utf8);
        else
            object.addNull(key);
    };
    text("location", device.location);
    if (device.vendorId && device.productId)
        object.addString("vid", fourHexDigits(*device.vendorId)).addString("pid", fourHexDigits(*device.productId));
    else
        object.addNull("vid").addNull("pid");
    text("serial_number", device.serialNumber);
    text("manufacturer", device.manufacturer);
    text("product", device.product);
    if (device.interfaceNumber)
        object.addNumber("interface", *device.interfaceNumber);
    else
        object.addNull("interface");
    text("driver", device.driver);
    object.addString("reason", missingReasonName(device.reason));
    std::string holders = "[";
    for (const PortHolder &holder : device.holders) {
        if (holders.size() > 1) holders += ",";
        JsonObject entry;
        entry.addNumber("pid", holder.pid).addString("command", validUtf8(holder.command));
        holders += entry.compact();
    }
    object.addJson("holders", holders + "]");
    object.addString("remedy", missingDeviceRemedy(device));
    if (device.problemCode)
        object.addNumber("problem_code", *device.problemCode);
    else
        object.addNull("problem_code");
    return object;
}
