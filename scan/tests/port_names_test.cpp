// SPDX-License-Identifier: MIT
// The names a scan holds beside its records: the enumeration's on Windows
// (here the simulated machine, where no host tells them), the host's where it
// tells them; and the path that opens each port.
#include "enumeration_scan.h"

#include <simulated_machine.h>

#include <gtest/gtest.h>

#include <cstring>
#include <string>

using win32::ComPortInterface;
using win32::SimulatedMachine;

namespace {

const char devicesKey[] = "SYSTEM\\CurrentControlSet\\Services\\BTHPORT\\Parameters\\Devices\\";

ComPortInterface port(std::string portName, std::string instanceId) {
    ComPortInterface p{"\\\\?\\" + instanceId + "#" + portName + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                       "Port (" + portName + ")", "Port", std::nullopt, win32::portNameKey(portName)};
    p.identity.instanceId = std::move(instanceId);
    return p;
}

// A composite device's interface with a name of its own, a Bluetooth port
// paired with a named device, the incoming port, and a plain port.
void build(SimulatedMachine &m) {
    ComPortInterface uart = port("COM5", "USB\\VID_2341&PID_8036&MI_02\\6&2d3f1a1&0&0002");
    uart.identity.parentInstanceId = "USB\\VID_2341&PID_8036\\SER1";
    uart.identity.busReportedDescription = "Schnittstelle \xC3\xBC \xFF";  // the host's code page is UTF-8
    uart.identity.parentBusReportedDescription = "Debug Probe";
    m.interfaces = {uart,
                    port("COM7", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\\7&1F2E3D4C&0&"
                                 "98D331FC1234_C00000000"),
                    port("COM8", "BTHENUM\\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\\7&1F2E3D4C&0&"
                                 "000000000000_00000000"),
                    port("COM1", "ACPI\\PNP0501\\1")};
    // A name is UTF-8 whatever the code page; a byte that is none is replaced.
    m.registry.key(std::string(devicesKey) + "98d331fc1234")
        .values.push_back({"Name", std::string("HC-05 Pr\xC3\xBC" "fger\xC3\xA4t \xC0\0", 20), REG_BINARY});
}

std::vector<PortNames> expectedNames() {
    PortNames uart, outgoing, incoming, plain;
    uart.interfaceName = "Schnittstelle \xC3\xBC \xEF\xBF\xBD";
    outgoing.bluetoothAddress = "98:d3:31:fc:12:34";
    outgoing.bluetoothName = "HC-05 Pr\xC3\xBC" "fger\xC3\xA4t \xEF\xBF\xBD";
    incoming.bluetoothIncoming = true;
    return {uart, outgoing, incoming, plain};
}

// Names as a test reads them on failure.
std::string shown(const std::vector<PortNames> &names) {
    std::string text;
    for (const PortNames &n : names)
        text += "{" + n.interfaceName.value_or("-") + " " + n.bluetoothAddress.value_or("-") + " " +
                n.bluetoothName.value_or("-") + (n.bluetoothIncoming ? " incoming" : "") + "} ";
    return text;
}

TEST(ScanNames, BothScansTellTheEnumerationsNamesWithIdentities) {
    for (bool oneWalk : {false, true}) {
        SimulatedMachine m;
        build(m);
        PortScan scan = oneWalk ? scanPortsInOneWalk(0, true) : scanPorts(0, true);
        SCOPED_TRACE(oneWalk ? "one walk" : "count and fill");
        ASSERT_EQ(scan.records.size(), 4u);
        EXPECT_EQ(scan.names, expectedNames()) << shown(scan.names);
        EXPECT_EQ(scan.identities.size(), 4u);
    }
}

TEST(ScanNames, VerificationKeepsTheNamesWithTheirRecords) {
    SimulatedMachine m;
    build(m);
    m.addDeviceFile("\\\\.\\COM8");  // a Bluetooth path is cut to the record: it opens by its name
    m.addDeviceFile(m.interfaces[3].devicePath);
    const std::vector<PortNames> all = expectedNames();

    for (bool oneWalk : {false, true}) {
        PortScan verified = oneWalk ? scanPortsInOneWalk(1, true) : scanPorts(1, true);
        ASSERT_EQ(verified.records.size(), 2u);
        EXPECT_STREQ(verified.records[0].szPortName, "COM8");
        EXPECT_EQ(verified.names, (std::vector<PortNames>{all[2], all[3]})) << shown(verified.names);

        PortScan kept = oneWalk ? scanPortsInOneWalk(1, true, true) : scanPorts(1, true, true);
        ASSERT_EQ(kept.records.size(), 4u);
        EXPECT_EQ(kept.names, all) << shown(kept.names);
    }
}

// Scans that ask for no identity cost what they cost before: no name is
// looked up, and the scan holds none.
TEST(ScanNames, WithoutIdentitiesNoneAreAskedFor) {
    SimulatedMachine m;
    build(m);
    for (bool oneWalk : {false, true}) {
        PortScan scan = oneWalk ? scanPortsInOneWalk(0) : scanPorts(0);
        EXPECT_EQ(scan.records.size(), 4u);
        EXPECT_TRUE(scan.names.empty());
        EXPECT_TRUE(scan.identities.empty());
    }
    for (const char *call : {"CM_Get_DevNode_PropertyW", "SetupDiGetDeviceInstanceIdA"})
        EXPECT_EQ(m.callsTo(call), 0) << call;
    // No paired device's key is opened, only SERIALCOMM's: by the count, and
    // by the one walk (the fill after the count has no room left for more).
    EXPECT_EQ(m.callsTo("RegOpenKeyExA"), 2);
}

ComInfo record(const char *path, const char *portName) {
    ComInfo r = {};
    std::strncpy(r.szDevicePath, path, sizeof r.szDevicePath - 1);
    std::strncpy(r.szPortName, portName, sizeof r.szPortName - 1);
    return r;
}

TEST(OpeningPath, IsThePortNameForADeviceInterfaceAndThePathForAnyOther) {
    EXPECT_EQ(openingPath(record("\\\\?\\ftdibus#vid_0403+pid_6001+a50285bia#0000#{86e0d1e0-8089-11d0-9ce4-08003e301f73}",
                                 "COM11")),
              "\\\\.\\COM11");
    // A Bluetooth port's path, cut to the record, opens by its name too.
    EXPECT_EQ(openingPath(record(("\\\\?\\bthenum#" + std::string(200, 'x')).c_str(), "COM18")), "\\\\.\\COM18");
    // Without a port name there is nothing else to open it by.
    const std::string nameless = "\\\\?\\root#vestrel_fake#0006#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
    EXPECT_EQ(openingPath(record(nameless.c_str(), "")), nameless);
    EXPECT_EQ(openingPath(record("\\\\.\\COM3", "COM3")), "\\\\.\\COM3");                 // NT 4 and Windows 9x
    EXPECT_EQ(openingPath(record("/dev/ttyUSB0", "ttyUSB0")), "/dev/ttyUSB0");           // Linux
    EXPECT_EQ(openingPath(record("\\\\?", "COM4")), "\\\\?");                            // no interface path
    EXPECT_EQ(openingPath(record("", "")), "");
}

TEST(OpeningPath, ReadsFieldsThatFillTheirWholeRecord) {
    ComInfo r;
    std::memset(&r, 'x', sizeof r);
    std::memcpy(r.szDevicePath, "\\\\?\\", 4);  // no terminator in either field
    EXPECT_EQ(openingPath(r), "\\\\.\\" + std::string(128, 'x'));
}

}  // namespace
