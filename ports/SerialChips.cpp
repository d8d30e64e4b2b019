// SPDX-License-Identifier: MIT
#include "SerialChips.h"

// CH342, CH343 and CH9102 (1a86:55d2 to 55d4) are CDC-ACM devices: Linux
// serves them with cdc_acm, not ch341, and Windows with WCH's CH343 driver.
const SerialChip SerialChips[] = {
    {0x0403, 0x6001, "ftdi_sio", "FTDI VCP"},
    {0x0403, 0x6010, "ftdi_sio", "FTDI VCP"},
    {0x0403, 0x6011, "ftdi_sio", "FTDI VCP"},
    {0x0403, 0x6014, "ftdi_sio", "FTDI VCP"},
    {0x0403, 0x6015, "ftdi_sio", "FTDI VCP"},
    {0x1A86, 0x7523, "ch341", "WCH CH340"},
    {0x1A86, 0x5523, "ch341", "WCH CH340"},
    {0x1A86, 0x7522, "ch341", "WCH CH340"},
    {0x1A86, 0x55D2, "cdc_acm", "WCH CH343"},
    {0x1A86, 0x55D3, "cdc_acm", "WCH CH343"},
    {0x1A86, 0x55D4, "cdc_acm", "WCH CH343"},
    {0x10C4, 0xEA60, "cp210x", "Silicon Labs CP210x"},
    {0x10C4, 0xEA70, "cp210x", "Silicon Labs CP210x"},
    {0x10C4, 0xEA71, "cp210x", "Silicon Labs CP210x"},
    {0x067B, 0x2303, "pl2303", "Prolific PL2303"},
    {0x067B, 0x23A3, "pl2303", "Prolific PL2303"},
    {0x067B, 0x23C3, "pl2303", "Prolific PL2303"},
    {0x067B, 0x23D3, "pl2303", "Prolific PL2303"},
    {0x067B, 0x23F3, "pl2303", "Prolific PL2303"},
};

const size_t SerialChipCount = sizeof SerialChips / sizeof SerialChips[0];

const SerialChip *FindSerialChip(int32_t vendorId, int32_t productId) {
    for (const SerialChip &chip : SerialChips)
        if (chip.vendorId == vendorId && chip.productId == productId) return &chip;
    return nullptr;
}

bool IsSerialChipVendor(int32_t vendorId) {
    for (const SerialChip &chip : SerialChips)
        if (chip.vendorId == vendorId) return true;
    return false;
}
