// SPDX-License-Identifier: MIT
// Which ports a reader asked for, over the records and identities of a scan.
#pragma once

#include "ComIdentity.h"
#include "missing_device.h"
#include "port_scan.h"

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

// The hardware id as scripts match it: for USB, "USB VID:PID=0403:6001
// SER=A50285BI LOCATION=1-1.2:1.0" (SER and LOCATION left out when unknown);
// else the device's hardware id; empty when there is none. Record text, not
// yet decoded.
std::string identityHardwareId(const ComIdentity &identity);

// Whether the identity has a USB vendor and product id.
bool isUsbIdentity(const ComIdentity &identity);

// Which ports a reader asked for; every condition given must hold.
struct PortFilter {
    bool usbOnly = false;  // the record's USB flag, or a USB vendor and product id
    std::optional<int32_t> vendorId;
    std::optional<int32_t> productId;
    std::optional<std::string> serialNumber;  // the whole serial, in any letter case (letter_case.h)
    std::optional<std::string> match;         // part of a text, in any letter case

    bool empty() const { return !usbOnly && !vendorId && !productId && !serialNumber && !match; }
    // --match looks at the port name, display name, description, product,
    // manufacturer, hardware id and interface name, as decoded to UTF-8.
    bool accepts(const ComInfo &record, const ComIdentity &identity, const PortNames *names = nullptr) const;
    // A missing device: its ids, serial, and for --match its product,
    // manufacturer, driver and place on the bus.
    bool accepts(const MissingDevice &device) const;
    // Whether accepts needs the identity, or the record alone will do.
    bool needsIdentity() const { return usbOnly || vendorId || productId || serialNumber || match; }
};

// The ports of a scan that the filter accepts, in their order, with their
// identities, open errors, names and drivers when the scan has them; counted
// is how many there are.
PortScan filteredScan(const PortScan &scan, const PortFilter &filter);

// A USB vendor or product id as written on the command line: 1 to 4 hex
// digits, with or without 0x, such as 0403 or 0x403.
std::optional<int32_t> parseUsbId(std::string_view text);
