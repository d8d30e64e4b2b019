// SPDX-License-Identifier: MIT
#include "enumeration_scan.h"

#include "ComMissingDevices.h"
#include "ascii.h"
#include "record_text.h"

#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>

namespace {

std::optional<std::string> text(const char *field, size_t size) {
    std::string utf8 = utf8FromRecordText(std::string_view(field, size));
    if (utf8.empty()) return std::nullopt;
    return utf8;
}

template <size_t size> std::optional<std::string> text(const char (&field)[size]) { return text(field, size); }

std::optional<int32_t> number(int32_t value) {
    if (value < 0) return std::nullopt;
    return value;
}

MissingDevice missingDevice(const ComMissingDevice &record) {
    MissingDevice device;
    device.system = DeviceSystem::Windows;
    device.location = text(record.szLocation);
    device.vendorId = number(record.nVendorId);
    device.productId = number(record.nProductId);
    device.serialNumber = text(record.szSerialNumber);
    device.manufacturer = text(record.szManufacturer);
    device.product = text(record.szProduct);
    device.interfaceNumber = number(record.nInterfaceNumber);
    device.driver = text(record.szService);
    switch (record.nReason) {
    case ComMissingNoDriver: device.reason = MissingReason::NoDriver; break;
    case ComMissingDisabled: device.reason = MissingReason::Disabled; break;
    case ComMissingFailedStart: device.reason = MissingReason::FailedStart; break;
    case ComMissingProblem: device.reason = MissingReason::Problem; break;
    case ComMissingOtherDriver: device.reason = MissingReason::OtherDriver; break;
    default: device.reason = MissingReason::Unknown; break;
    }
    if (record.bProblemKnown) device.problemCode = record.nProblemCode;
    device.expectedDriver = text(record.szExpectedDriver);
    return device;
}

}  // namespace

MissingSearch findMissingDevices() {

    // Count, then fill that many: a device that arrives in between waits for
    // the next scan. A read that failed is no answer, not nothing missing.
    std::vector<MissingDevice> found;
    auto failure = [](uint32_t error) {
        return MissingSearch{{}, "Win32 error " + std::to_string(error) + " from the device setup calls"};
    };
    uint32_t error = 0;
    const int32_t counted = ComFindMissingDevicesWithReadError(nullptr, 0, &error);
    if (error != 0) return failure(error);
    if (counted <= 0) return {};
    std::vector<ComMissingDevice> records(static_cast<size_t>(counted));
    const int32_t filled = ComFindMissingDevicesWithReadError(records.data(), counted, &error);
    if (error != 0) return failure(error);
    for (int32_t i = 0; i < filled && i < counted; ++i) found.push_back(missingDevice(records[i]));
    // Devices without a place go last, in the order Windows lists them.
    std::stable_sort(found.begin(), found.end(), [](const MissingDevice &a, const MissingDevice &b) {
        if (!a.location || !b.location) return a.location.has_value() && !b.location;
        return naturalLess(*a.location, *b.location);
    });
    return {std::move(found), std::nullopt};
}
