// SPDX-License-Identifier: MIT
#include "port_scan.h"

#include "record_text.h"

// Supplies the identity used where none was read, and picks a port's path or its name for opening
// it.
ComIdentity unknownIdentity() {
    ComIdentity identity = {};
    // Zero is a real interface number, so zeroed fields alone would not read as unknown.
    identity.nVendorId = identity.nProductId = identity.nInterfaceNumber = -1;
    return identity;
}

std::string openingPath(const ComInfo &record) {
    const std::string_view path = recordField(record.szDevicePath);
    const std::string_view port = recordField(record.szPortName);
    if (path.starts_with("\\\\?\\") && !port.empty()) return "\\\\.\\" + std::string(port);
    return std::string(path);
}
