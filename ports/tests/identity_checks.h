// SPDX-License-Identifier: MIT
// What a test expects of one port's identity, checked field by field.
#pragma once

#include "ComIdentity.h"

#include <gtest/gtest.h>

#include <cstdint>
#include <string>

// Holds the expected identity of one port and compares it with what a scan filled in; the tests
// write -1 for an unknown number and an empty string for an unknown text.
struct ExpectedIdentity {
    int32_t vendorId, productId, interfaceNumber;
    std::string serialNumber, manufacturer, product, location, hardwareId;
};

inline void expectIdentity(const ComIdentity &id, const ExpectedIdentity &e) {
    EXPECT_EQ(id.nVendorId, e.vendorId);
    EXPECT_EQ(id.nProductId, e.productId);
    EXPECT_EQ(id.nInterfaceNumber, e.interfaceNumber);
    // The std::string operand makes this compare characters, not addresses.
    EXPECT_EQ(id.szSerialNumber, e.serialNumber);
    EXPECT_EQ(id.szManufacturer, e.manufacturer);
    EXPECT_EQ(id.szProduct, e.product);
    EXPECT_EQ(id.szLocation, e.location);
    EXPECT_EQ(id.szHardwareId, e.hardwareId);
}
