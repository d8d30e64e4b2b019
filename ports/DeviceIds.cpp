// SPDX-License-Identifier: MIT
#include "DeviceIds.h"

#include "ascii.h"

#include <cstdio>
#include <optional>

namespace {

// The value of exactly `digits` hex digits, or -1.
int32_t Hex(std::string_view text, size_t digits) {
    if (text.size() != digits) return -1;
    std::optional<uint32_t> value = hexValue(text, digits);
    return value ? static_cast<int32_t>(*value) : -1;
}

// The value of 1 to 9 decimal digits, or -1.
int32_t Decimal(std::string_view text) {
    if (text.empty() || text.size() > 9) return -1;
    int32_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9') return -1;
        value = value * 10 + (c - '0');
    }
    return value;
}

// The text after `prefix` when token starts with it, in any letter case.
bool After(std::string_view token, std::string_view prefix, std::string_view &rest) {
    if (!startsWithIgnoringAsciiCase(token, prefix)) return false;
    rest = token.substr(prefix.size());
    return true;
}

// Calls take(token) for each part of text between separators.
template <typename Take> void ForEachToken(std::string_view text, char separator, Take take) {
    for (;;) {
        size_t cut = text.find(separator);
        take(text.substr(0, cut));
        if (cut == std::string_view::npos) return;
        text.remove_prefix(cut + 1);
    }
}

// VID_xxxx, PID_xxxx and MI_xx among the parts of a device id.
void ReadIdParts(std::string_view deviceId, char separator, DeviceIds &ids) {
    ForEachToken(deviceId, separator, [&ids](std::string_view token) {
        std::string_view value;
        if (After(token, "VID_", value) && ids.vendorId < 0)
            ids.vendorId = Hex(value, 4);
        else if (After(token, "PID_", value) && ids.productId < 0)
            ids.productId = Hex(value, 4);
        else if (After(token, "MI_", value))
            ids.interfaceNumber = Hex(value, 2);
    });
}

}  // namespace

DeviceIds ReadInstanceId(std::string_view instanceId) {
    DeviceIds ids;
    size_t first = instanceId.find('\\');
    if (first == std::string_view::npos) return ids;
    std::string_view enumerator = instanceId.substr(0, first);
    std::string_view rest = instanceId.substr(first + 1);
    size_t second = rest.find('\\');
    std::string_view deviceId = rest.substr(0, second);
    std::string_view instance = second == std::string_view::npos ? std::string_view() : rest.substr(second + 1);

    if (equalsIgnoringAsciiCase(enumerator, "FTDIBUS")) {
        // VID_0403+PID_6001+A50285BIA: the third part is the serial and the channel.
        int part = 0;
        ForEachToken(deviceId, '+', [&](std::string_view token) {
            if (part++ != 2 || token.size() < 2 || token.find('&') != std::string_view::npos) return;
            char channel = token.back();
            if (channel < 'A' || channel > 'Z') return;
            ids.serialNumber = token.substr(0, token.size() - 1);
            ids.interfaceNumber = channel - 'A';
        });
        ReadIdParts(deviceId, '+', ids);
        return ids;
    }

    ReadIdParts(deviceId, '&', ids);
    if (ids.vendorId < 0 || ids.productId < 0) return ids;  // no USB device: its last part is no serial
    if (ids.interfaceNumber >= 0)
        ids.serialInParent = true;
    else if (!instance.empty() && instance.find('&') == std::string_view::npos &&
             instance.find('\\') == std::string_view::npos)
        ids.serialNumber = instance;
    return ids;
}

void ReadHardwareId(std::string_view hardwareId, DeviceIds &ids) {
    size_t cut = hardwareId.find('\\');
    if (cut == std::string_view::npos) return;
    DeviceIds found;
    ReadIdParts(hardwareId.substr(cut + 1), '&', found);
    if (ids.vendorId < 0) ids.vendorId = found.vendorId;
    if (ids.productId < 0) ids.productId = found.productId;
}

bool UsbLocation(std::string_view locationPath, int32_t interfaceNumber, char *out, size_t size) {
    if (size == 0) return false;
    out[0] = '\0';
    int32_t bus = -1, ports[16], portCount = 0, usbInterface = -1;
    bool sound = true;
    ForEachToken(locationPath, '#', [&](std::string_view token) {
        std::string_view value;
        if (token.empty() || token.back() != ')') return;
        token.remove_suffix(1);
        if (After(token, "USBROOT(", value)) {
            bus = Decimal(value);
            if (bus < 0) sound = false;
            portCount = 0;
            usbInterface = -1;
        } else if (bus >= 0 && After(token, "USB(", value)) {
            int32_t port = Decimal(value);
            if (port < 0 || portCount == 16) sound = false;
            else ports[portCount++] = port;
        } else if (bus >= 0 && After(token, "USBMI(", value)) {
            usbInterface = Decimal(value);
            if (usbInterface < 0) sound = false;
        }
    });
    if (!sound || bus < 0 || portCount == 0) return false;

    // Linux numbers its buses from 1, Windows its root hubs from 0.
    size_t used = 0;
    auto add = [&](const char *format, int32_t value) {
        if (used >= size) return;
        int n = std::snprintf(out + used, size - used, format, static_cast<int>(value));
        used = n < 0 ? size : used + static_cast<size_t>(n);
    };
    add("%d", bus + 1);
    for (int32_t i = 0; i < portCount; ++i) add(i == 0 ? "-%d" : ".%d", ports[i]);
    if (usbInterface < 0) usbInterface = interfaceNumber;
    if (usbInterface >= 0) add(":1.%d", usbInterface);
    if (used >= size) {  // cut: a part of a path is no path
        out[0] = '\0';
        return false;
    }
    return true;
}

BluetoothIds ReadBluetoothId(std::string_view instanceId) {
    BluetoothIds ids;
    size_t first = instanceId.find('\\');
    size_t last = instanceId.rfind('\\');
    if (first == std::string_view::npos || first == last ||
        !equalsIgnoringAsciiCase(instanceId.substr(0, first), "BTHENUM"))
        return ids;
    std::string_view instance = instanceId.substr(last + 1);
    size_t amp = instance.rfind('&');
    std::string_view token = amp == std::string_view::npos ? instance : instance.substr(amp + 1);
    size_t cut = token.find('_');
    if (cut != 12 || !hexValue(token.substr(0, 6), 6) || !hexValue(token.substr(6, 6), 6)) return ids;
    ids.bluetooth = true;
    ids.incoming = token.substr(0, 12) == "000000000000";
    if (!ids.incoming)
        for (size_t i = 0; i < 12; ++i) ids.address[i] = asciiLower(token[i]);
    return ids;
}
