// SPDX-License-Identifier: MIT
#include "missing_report.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace {

MissingDevice claimedCh340() {
    MissingDevice device;
    device.location = "1-1.2";
    device.vendorId = 0x1a86;
    device.productId = 0x7523;
    device.product = "USB Serial\x1b[2J";
    device.interfaceNumber = 0;
    device.driver = "usbfs";
    device.reason = MissingReason::Claimed;
    device.holders = {{812, "brltty"}};
    device.usbNode = "/dev/bus/usb/001/005";
    device.heldByBrltty = true;
    return device;
}

TEST(MissingReport, TextHasABlockADeviceInTheReportsStyle) {
    MissingDevice unknown;
    EXPECT_EQ(missingLines({claimedCh340(), unknown}), (std::vector<std::string>{
                                                           "1. Missing",
                                                           "   Device = 1-1.2",
                                                           "   VID:PID = 1a86:7523",
                                                           "   Product = USB Serial\\x1b[2J",
                                                           "   Interface = 0",
                                                           "   Driver = usbfs",
                                                           "   Reason = claimed",
                                                           "   Holder = 812 brltty",
                                                           "   Remedy = brltty took it for a braille display: remove brltty (sudo apt remove brltty) or mask its "
                                                           "udev rules (sudo systemctl mask brltty-udev.service), then replug it",
                                                           "",
                                                           "2. Missing",
                                                           "   Reason = unknown",
                                                           "",
                                                           "*** END ***",
                                                       }));
    EXPECT_EQ(missingLines({}), std::vector<std::string>{"No missing devices found."});
}

TEST(MissingReport, JsonHasEveryKeyInOrderAndNullForTheUnknown) {
    MissingDevice windows;
    windows.reason = MissingReason::Problem;
    windows.problemCode = 43;
    for (const MissingDevice &device : {claimedCh340(), windows}) {
        const std::string json = missingJson(device).compact();
        SCOPED_TRACE(json);
        nlohmann::ordered_json parsed = nlohmann::ordered_json::parse(json);
        std::vector<std::string> keys;
        for (auto &item : parsed.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"location", "vid", "pid", "serial_number", "manufacturer", "product",
                                                  "interface", "driver", "reason", "holders", "remedy",
                                                  "problem_code"}));
    }
    nlohmann::json claimed = nlohmann::json::parse(missingJson(claimedCh340()).compact());
    EXPECT_EQ(claimed["vid"], "1a86");
    EXPECT_EQ(claimed["serial_number"], nullptr);
    EXPECT_EQ(claimed["product"], "USB Serial\x1b[2J");
    EXPECT_EQ(claimed["reason"], "claimed");
    EXPECT_EQ(claimed["holders"], nlohmann::json::parse(R"([{"pid":812,"command":"brltty"}])"));
    EXPECT_EQ(claimed["problem_code"], nullptr);
    EXPECT_EQ(missingJson(claimedCh340()).compact().find('\x1b'), std::string::npos);  // escaped, not raw
    nlohmann::json problem = nlohmann::json::parse(missingJson(windows).compact());
    EXPECT_EQ(problem["problem_code"], 43);
    EXPECT_EQ(problem["reason"], "problem");
    EXPECT_EQ(problem["location"], nullptr);
}

TEST(MissingReport, EveryReasonHasItsWord) {
    const std::vector<std::pair<MissingReason, std::string>> words = {
        {MissingReason::Claimed, "claimed"},         {MissingReason::OtherDriver, "other-driver"},
        {MissingReason::NotBound, "not-bound"},      {MissingReason::ModuleNotLoaded, "module-not-loaded"},
        {MissingReason::NoDriver, "no-driver"},      {MissingReason::NotAuthorized, "not-authorized"},
        {MissingReason::NotConfigured, "not-configured"}, {MissingReason::Disabled, "disabled"},
        {MissingReason::FailedStart, "failed-start"}, {MissingReason::Problem, "problem"},
        {MissingReason::Unknown, "unknown"}};
    for (const auto &[reason, word] : words) EXPECT_EQ(missingReasonName(reason), word);
}

}  // namespace
