// SPDX-License-Identifier: MIT
#include "port_filter.h"

#include <gtest/gtest.h>

#include <cstring>
#include <string>

namespace {

ComInfo record(const char *port, const char *description) {
    ComInfo r = {};
    std::strcpy(r.szPortName, port);
    std::strcpy(r.szDescription, description);
    r.bUsbDevice = 1;
    return r;
}

ComIdentity identity(const char *serial, const char *product) {
    ComIdentity id = unknownIdentity();
    id.nVendorId = 0x0403;
    id.nProductId = 0x6001;
    std::strcpy(id.szSerialNumber, serial);
    std::strcpy(id.szProduct, product);
    return id;
}

struct FilterRow {
    const char *name;
    PortFilter filter;
    bool accepted;
};

// One port: a serial with letters outside ASCII, a product in Cyrillic, and
// an interface with its own name.
const FilterRow filterRows[] = {
    {"SerialInOtherCase", {false, {}, {}, "\xC3\x84" "b\xC3\xA7-12", {}}, true},
    {"SerialIsWhole", {false, {}, {}, "\xC3\xA4" "b\xC3\xA7", {}}, false},
    {"MatchCyrillicInOtherCase", {false, {}, {}, {}, "\xD0\xBF\xD0\xBE\xD1\x80\xD1\x82"}, true},
    {"MatchInterfaceName", {false, {}, {}, {}, "uart port"}, true},
    {"MatchNothing", {false, {}, {}, {}, "gdb"}, false},
    {"VendorAndMatch", {false, 0x0403, {}, {}, "UART"}, true},
    {"OtherVendor", {false, 0x2341, {}, {}, {}}, false},
};

void PrintTo(const FilterRow &row, std::ostream *out) { *out << row.name; }

class PortFilterRows : public testing::TestWithParam<FilterRow> {};

TEST_P(PortFilterRows, AcceptPortsInAnyLetterCase) {
    const ComInfo r = record("ttyACM0", "Board");
    const ComIdentity id = identity("\xC3\xA4" "B\xC3\x87-12", "\xD0\x9F\xD0\x9E\xD0\xA0\xD0\xA2 1");
    PortNames names;
    names.interfaceName = "UART Port";
    EXPECT_EQ(GetParam().filter.accepts(r, id, &names), GetParam().accepted);
}

INSTANTIATE_TEST_SUITE_P(Filters, PortFilterRows, testing::ValuesIn(filterRows),
                         [](const auto &info) { return std::string(info.param.name); });

TEST(PortFilter, InterfaceNameCountsOnlyWhereKnown) {
    PortFilter filter;
    filter.match = "uart port";
    EXPECT_FALSE(filter.accepts(record("COM3", "Board"), identity("", "")));
}

TEST(PortFilter, MissingDevicesPassOnTheirIdsSerialAndTexts) {
    MissingDevice device;
    device.vendorId = 0x1a86;
    device.productId = 0x7523;
    device.product = "USB Serial";
    device.driver = "ch341";
    device.location = "1-1.2";
    PortFilter filter;
    EXPECT_TRUE(filter.accepts(device));
    filter.vendorId = 0x1a86;
    filter.match = "CH341";
    EXPECT_TRUE(filter.accepts(device));
    filter.serialNumber = "A1";
    EXPECT_FALSE(filter.accepts(device));  // no serial: not the one asked for
    device.serialNumber = "a1";
    EXPECT_TRUE(filter.accepts(device));
    filter.productId = 0x6001;
    EXPECT_FALSE(filter.accepts(device));
}

}  // namespace
