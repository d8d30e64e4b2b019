// SPDX-License-Identifier: MIT
// The watch's lines: the time stamps, the signs and events, and device text
// that stays on its line as text.
#include "port_identity.h"
#include "watch_report.h"

#include <nlohmann/json.hpp>

#include <gtest/gtest.h>

#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>

namespace {

using std::chrono::milliseconds;
using std::chrono::system_clock;

system_clock::time_point at(long long msSinceEpoch) { return system_clock::time_point(milliseconds(msSinceEpoch)); }

ComInfo record(const char *port, const char *name, const char *path, const char *description, int32_t usb) {
    ComInfo r{};
    std::strncpy(r.szPortName, port, sizeof r.szPortName - 1);
    std::strncpy(r.szFriendlyName, name, sizeof r.szFriendlyName - 1);
    std::strncpy(r.szDevicePath, path, sizeof r.szDevicePath - 1);
    std::strncpy(r.szDescription, description, sizeof r.szDescription - 1);
    r.bUsbDevice = usb;
    return r;
}

const ComInfo adapter = record("ttyUSB0", "FT232R USB UART (ttyUSB0)", "/dev/ttyUSB0", "FT232R USB UART", 1);

ComIdentity usbIdentity() {
    ComIdentity id{};
    id.nVendorId = 0x0403;
    id.nProductId = 0x6001;
    id.nInterfaceNumber = 0;
    std::strcpy(id.szSerialNumber, "A50285BI");
    std::strcpy(id.szManufacturer, "FTDI");
    std::strcpy(id.szProduct, "FT232R USB UART");
    std::strcpy(id.szLocation, "1-1.2:1.0");
    return id;
}
const ComIdentity identity = usbIdentity();

ComIdentity unknownIdentity() {
    ComIdentity id{};
    id.nVendorId = id.nProductId = id.nInterfaceNumber = -1;
    return id;
}
// 2026-12-20 06:01:02.345 UTC
const system_clock::time_point seen = at(1797746462345);

// Local time is the zone's: a fixed one, for the test's run.
class WatchReport : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *zone = std::getenv("TZ")) savedZone = zone;
        setenv("TZ", "CET-1", 1);
        tzset();
    }
    void TearDown() override {
        if (savedZone.empty())
            unsetenv("TZ");
        else
            setenv("TZ", savedZone.c_str(), 1);
        tzset();
    }

private:
    std::string savedZone;
};

TEST(UtcTimestamp, IsIso8601InUtcToTheMillisecond) {
    struct Case {
        long long ms;
        const char *text;
    };
    for (const Case &c : {Case{0, "1970-01-01T00:00:00.000Z"}, Case{1797746462345, "2026-12-20T06:01:02.345Z"},
                          Case{1709251199999, "2024-02-29T23:59:59.999Z"}, Case{-1, "1969-12-31T23:59:59.999Z"}}) {
        SCOPED_TRACE(c.text);
        EXPECT_EQ(utcTimestamp(at(c.ms)), c.text);
    }
}

TEST_F(WatchReport, TextLineHasTheLocalTimeTheSignAndThePort) {
    struct Case {
        watch::Change event;
        const char *line;
    };
    const std::string rest =
        " ttyUSB0  FT232R USB UART (ttyUSB0)  /dev/ttyUSB0  USB VID:PID=0403:6001 SER=A50285BI LOCATION=1-1.2:1.0";
    for (const Case &c : {Case{watch::Change::Present, "07:01:02.345 ="}, Case{watch::Change::Add, "07:01:02.345 +"},
                          Case{watch::Change::Remove, "07:01:02.345 -"}}) {
        SCOPED_TRACE(c.line);
        EXPECT_EQ(watchLine(c.event, adapter, identity, seen), c.line + rest);
    }
}

TEST_F(WatchReport, TextLineLeavesOutAnIdentityNobodyKnows) {
    const ComInfo board = record("ttyS0", "16550A UART (ttyS0)", "/dev/ttyS0", "16550A UART", 0);
    EXPECT_EQ(watchLine(watch::Change::Add, board, unknownIdentity(), seen),
              "07:01:02.345 + ttyS0  16550A UART (ttyS0)  /dev/ttyS0");
}

TEST_F(WatchReport, JsonLineHasTheEventAndUtcTimeBeforeTheRecordsKeys) {
    struct Case {
        watch::Change event;
        const char *name;
    };
    for (const Case &c : {Case{watch::Change::Present, "present"}, Case{watch::Change::Add, "add"},
                          Case{watch::Change::Remove, "remove"}}) {
        SCOPED_TRACE(c.name);
        PortNames names;
        names.byId = "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A50285BI-if00-port0";
        names.interfaceName = "UART Port";
        const PortDriver driver{"ftdi_sio", std::nullopt, "5B4F0DA1C5D1F1FEC3F6C1A", std::nullopt};
        const watch::Port port{adapter, identity, names, driver};
        std::string line = watchJsonLine(c.event, port, seen);
        EXPECT_EQ(line.find('\n'), std::string::npos);
        nlohmann::ordered_json object = nlohmann::ordered_json::parse(line);
        std::vector<std::string> keys;
        for (const auto &item : object.items()) keys.push_back(item.key());
        EXPECT_EQ(keys, (std::vector<std::string>{"event", "time", "port", "name", "path", "description", "usb", "vid",
                                                  "pid", "serial_number", "manufacturer", "product", "interface",
                                                  "location", "hwid", "interface_name", "by_id", "by_path",
                                                  "bluetooth_address", "bluetooth_name", "driver",
                                                  "driver_provider", "driver_version", "driver_date"}));
        EXPECT_EQ(object["event"], c.name);
        EXPECT_EQ(object["time"], "2026-12-20T06:01:02.345Z");
        EXPECT_EQ(object["port"], "ttyUSB0");
        EXPECT_EQ(object["usb"], true);
        EXPECT_EQ(object["vid"], "0403");
        EXPECT_EQ(object["serial_number"], "A50285BI");
        EXPECT_EQ(object["interface_name"], "UART Port");
        EXPECT_EQ(object["by_id"], *names.byId);
        EXPECT_EQ(object["by_path"], nullptr);
        EXPECT_EQ(object["driver"], "ftdi_sio");
        EXPECT_EQ(object["driver_provider"], nullptr);
        // Past the event and the time, the port's object as --json gives it.
        object.erase("event");
        object.erase("time");
        EXPECT_EQ(object, nlohmann::ordered_json::parse(portJson(adapter, identity, names, driver).compact()));
    }
}

TEST_F(WatchReport, DeviceTextCannotForgeALineOrSteerTheTerminal) {
    // A product string that would clear the screen, end the line and reverse what follows.
    const ComInfo hostile = record("ttyUSB0", "Evil\x1b[2J\r\n07:01:02.345 - ttyS0\xe2\x80\xae (ttyUSB0)", "/dev/ttyUSB0",
                                   "Evil", 1);
    ComIdentity hostileIdentity = unknownIdentity();
    std::strcpy(hostileIdentity.szHardwareId, "ACPI\\PNP0501\x1b]0;owned\x07");
    std::string text = watchLine(watch::Change::Add, hostile, hostileIdentity, seen);
    EXPECT_EQ(text.find_first_of("\x1b\r\n\x07"), std::string::npos) << text;
    EXPECT_EQ(text.find("\xe2\x80\xae"), std::string::npos) << text;
    PortNames hostileNames;
    hostileNames.interfaceName = "UART\x1b[31m\r\n";
    std::string json = watchJsonLine(watch::Change::Add, watch::Port{hostile, hostileIdentity, hostileNames, PortDriver{}}, seen);
    EXPECT_EQ(json.find_first_of("\x1b\r\n"), std::string::npos) << json;
    EXPECT_NE(json.find("\\u202e"), std::string::npos) << json;
    EXPECT_EQ(nlohmann::json::parse(json)["name"], "Evil\x1b[2J\r\n07:01:02.345 - ttyS0\xe2\x80\xae (ttyUSB0)");
}

}  // namespace
