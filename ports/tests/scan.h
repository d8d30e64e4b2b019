// SPDX-License-Identifier: MIT
// Runs the enumeration the way the window does: count, then fill that many.
#pragma once

#include "ComEnumPorts.h"

#include <machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>
#include <vector>

struct Scan {
    int32_t counted = 0;
    std::vector<ComInfo> records;  // the valid ones only
};

inline Scan scan(int32_t verify = 0) {
    Scan result;
    result.counted = ComEnumPorts(nullptr, 0, verify);
    if (result.counted > 0) {
        result.records.resize(result.counted);
        int32_t filled = ComEnumPorts(result.records.data(), result.counted, verify);
        EXPECT_GE(filled, 0);
        EXPECT_LE(filled, result.counted);
        result.records.resize(filled > 0 ? filled : 0);
    }
    return result;
}

inline std::vector<std::string> portNames(const Scan &s) {
    std::vector<std::string> names;
    for (const ComInfo &r : s.records) names.emplace_back(r.szPortName);
    return names;
}

// Every text field ends within its 128 bytes and the flag is 0 or 1.
inline void expectWellFormed(const ComInfo &r) {
    for (const char *field : {r.szDevicePath, r.szPortName, r.szFriendlyName, r.szDescription})
        EXPECT_NE(std::memchr(field, '\0', 128), nullptr);
    EXPECT_TRUE(r.bUsbDevice == 0 || r.bUsbDevice == 1) << r.bUsbDevice;
}

inline void expectNothingOpen() { EXPECT_EQ(win32::openHandles(), win32::OpenHandles{}); }
