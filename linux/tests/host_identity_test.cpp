// SPDX-License-Identifier: MIT
// The identity of each port of a Linux host, read from synthetic USB device
// and interface folders and told to the scan as sysfs holds it, and the names
// each port is known by: udev's stable links and its interface's string.
#include "ComIdentity.h"
#include "host_tree.h"
#include "identity_checks.h"
#include "linux_port_source.h"
#include "port_scan.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <functional>
#include <map>
#include <string>

namespace {

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

struct UsbDevice {
    std::string dir;
    std::optional<std::string> vendor, product, serial, manufacturer, productName;
};

void describe(HostTree &tree, const UsbDevice &device) {
    tree.device(device.dir, "usb", "usb");
    auto attribute = [&](const char *name, const std::optional<std::string> &text) {
        if (text) tree.file(device.dir + "/" + name, *text + "\n");
    };
    attribute("idVendor", device.vendor);
    attribute("idProduct", device.product);
    attribute("serial", device.serial);
    attribute("manufacturer", device.manufacturer);
    attribute("product", device.productName);
}

// A tty below interface <device>:1.<number>, FTDI-style or right on it as CDC-ACM.
void usbPort(HostTree &tree, const std::string &device, int number, const std::string &name, bool acm,
             bool withNumberFile = true) {
    const std::string interface = device + "/" + HostTree::baseName(device) + ":1." + std::to_string(number);
    tree.device(interface, "usb", acm ? "cdc_acm" : "ftdi_sio");
    if (withNumberFile) {
        char text[8];
        std::snprintf(text, sizeof text, "%02x\n", number);
        tree.file(interface + "/bInterfaceNumber", text);
    }
    if (acm) {
        tree.tty(interface + "/tty/" + name, interface);
    } else {
        tree.device(interface + "/" + name, "usb-serial", "ftdi_sio");
        tree.tty(interface + "/" + name + "/tty/" + name, interface + "/" + name);
    }
}

struct Expected {
    std::string port;
    ExpectedIdentity identity;
};

struct TreeCase {
    const char *name;
    std::function<void(HostTree &)> build;
    std::vector<Expected> ports;
};

void PrintTo(const TreeCase &c, std::ostream *out) { *out << c.name; }

class HostIdentity : public testing::TestWithParam<TreeCase> {};

TEST_P(HostIdentity, ComesFromTheUsbDeviceAndInterface) {
    HostTree tree;
    GetParam().build(tree);
    PortScan scan;
    scan = linux_host::LinuxPortSource(tree.root()).scan({.identity = true});
    const std::vector<ComInfo> &records = scan.records;
    const std::vector<ComIdentity> &identities = scan.identities;
    const int32_t count = static_cast<int32_t>(records.size());
    ASSERT_EQ(identities.size(), records.size());

    ASSERT_EQ(count, static_cast<int32_t>(GetParam().ports.size()));
    for (int32_t i = 0; i < count; ++i) {
        const Expected &e = GetParam().ports[i];
        const ComIdentity &id = identities[i];
        SCOPED_TRACE(e.port);
        EXPECT_EQ(records[i].szPortName, e.port);
        expectIdentity(id, e.identity);
    }
}

const TreeCase treeCases[] = {
    {"FtdiAdapter",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-1/1-1.2", "0403", "6001", "A50285BI", "FTDI", "FT232R USB UART"});
         usbPort(t, usbBus + "/1-1/1-1.2", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x0403, 0x6001, 0, "A50285BI", "FTDI", "FT232R USB UART", "1-1.2:1.0",
       ""}}},
    // Two channels of one chip: two interfaces, one serial.
    {"TwoPortFtdiChip",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-4", "0403", "6010", "FT4ZQ3B3", "FTDI", "Dual RS232-HS"});
         usbPort(t, usbBus + "/1-4", 0, "ttyUSB0", false);
         usbPort(t, usbBus + "/1-4", 1, "ttyUSB1", false);
     },
     {{"ttyUSB0", 0x0403, 0x6010, 0, "FT4ZQ3B3", "FTDI", "Dual RS232-HS", "1-4:1.0", ""},
      {"ttyUSB1", 0x0403, 0x6010, 1, "FT4ZQ3B3", "FTDI", "Dual RS232-HS", "1-4:1.1", ""}}},
    // A CDC-ACM board: the serial of its device, not of the interface.
    {"AcmBoard",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-3", "2e8a", "000a", "E6614C311B2A8F2D", "Raspberry Pi", "Pico"});
         usbPort(t, usbBus + "/1-3", 0, "ttyACM0", true);
         t.file(usbBus + "/1-3/1-3:1.0/serial", "not the device's\n");
     },
     {{"ttyACM0", 0x2e8a, 0x000a, 0, "E6614C311B2A8F2D", "Raspberry Pi", "Pico", "1-3:1.0",
       ""}}},
    {"DeviceWithoutSerialOrStrings",
     [](HostTree &t) {
         describe(t, {"sys/devices/pci0000:00/0000:00:1d.0/usb3/3-2", "1a86", "7523", {}, {}, {}});
         usbPort(t, "sys/devices/pci0000:00/0000:00:1d.0/usb3/3-2", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x1a86, 0x7523, 0, "", "", "", "3-2:1.0", ""}}},
    {"InterfaceWithoutNumberFile",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-5", "10c4", "ea60", "0001", "Silicon Labs", "CP2102"});
         usbPort(t, usbBus + "/1-5", 0, "ttyUSB0", false, false);
     },
     {{"ttyUSB0", 0x10c4, 0xea60, 0, "0001", "Silicon Labs", "CP2102", "1-5:1.0", ""}}},
    // Without its ids a device is no USB device to the identity; the rest stays.
    {"DeviceWithoutIds",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-6", {}, "6001", "A1", "Maker", "Gadget"});
         usbPort(t, usbBus + "/1-6", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", -1, -1, 0, "A1", "Maker", "Gadget", "1-6:1.0", ""}}},
    {"MalformedVendorId",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-6", "04x3", "6001", "A1", "Maker", "Gadget"});
         usbPort(t, usbBus + "/1-6", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", -1, -1, 0, "A1", "Maker", "Gadget", "1-6:1.0", ""}}},
    // A serial is whatever sysfs holds, the characters a Windows id cannot hold included.
    {"SerialWithBackslash",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-7", "0403", "6001", "AB\\CD", "FTDI", "FT232R USB UART"});
         usbPort(t, usbBus + "/1-7", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x0403, 0x6001, 0, "AB\\CD", "FTDI", "FT232R USB UART", "1-7:1.0", ""}}},
    {"SerialWithAmpersandSpaceAndUmlaut",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-7", "0403", "6001", "AB&CD 1 \xC3\xA4", "FTDI", "FT232R USB UART"});
         usbPort(t, usbBus + "/1-7", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x0403, 0x6001, 0, "AB&CD 1 \xC3\xA4", "FTDI", "FT232R USB UART", "1-7:1.0", ""}}},
    // A serial longer than its field is cut to fit, never inside a character.
    {"LongSerialCutAtACharacter",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-7", "0403", "6001", std::string(126, 'S') + "\xC3\xA4", "FTDI", "X"});
         usbPort(t, usbBus + "/1-7", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x0403, 0x6001, 0, std::string(126, 'S'), "FTDI", "X", "1-7:1.0", ""}}},
    // The ids as Linux keeps them in the device's uevent: read there first.
    {"IdsFromUevent",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-8", {}, {}, "A1", "FTDI", "FT232R USB UART"});
         t.file(usbBus + "/1-8/uevent", "MAJOR=189\nMINOR=7\nDEVNAME=bus/usb/001/008\nDEVTYPE=usb_device\n"
                                        "DRIVER=usb\nPRODUCT=403/6001/600\nTYPE=0/0/0\nBUSNUM=001\nDEVNUM=008\n");
         usbPort(t, usbBus + "/1-8", 0, "ttyUSB0", false);
     },
     {{"ttyUSB0", 0x0403, 0x6001, 0, "A1", "FTDI", "FT232R USB UART", "1-8:1.0", ""}}},
    {"UeventWithoutIdsFallsBackToAttributes",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-9", "2341", "0043", "B2", "Arduino", "Uno"});
         t.file(usbBus + "/1-9/uevent", "DEVTYPE=usb_device\nPRODUCT=xyz/43/1\n");
         usbPort(t, usbBus + "/1-9", 0, "ttyACM0", true);
     },
     {{"ttyACM0", 0x2341, 0x0043, 0, "B2", "Arduino", "Uno", "1-9:1.0", ""}}},
    // A garbled PRODUCT= makes up no vendor: "4zz" is no id, the attributes are.
    {"GarbledUeventIdsFallBackToAttributes",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-9", "2341", "0043", "B2", "Arduino", "Uno"});
         t.file(usbBus + "/1-9/uevent", "DEVTYPE=usb_device\nPRODUCT=4zz/43/1\n");
         usbPort(t, usbBus + "/1-9", 0, "ttyACM0", true);
     },
     {{"ttyACM0", 0x2341, 0x0043, 0, "B2", "Arduino", "Uno", "1-9:1.0", ""}}},
    {"GarbledUeventIdsWithoutAttributesAreUnknown",
     [](HostTree &t) {
         describe(t, {usbBus + "/1-9", {}, {}, "B2", "Arduino", "Uno"});
         t.file(usbBus + "/1-9/uevent", "DEVTYPE=usb_device\nPRODUCT=4zz/43/1\n");
         usbPort(t, usbBus + "/1-9", 0, "ttyACM0", true);
     },
     {{"ttyACM0", -1, -1, 0, "B2", "Arduino", "Uno", "1-9:1.0", ""}}},
    {"UartsOnPnpAndPlatform",
     [](HostTree &t) {
         t.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
         t.file("sys/devices/pnp0/00:04/id", "PNP0501\nPNP0500\n");
         t.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS1", "4\n", 1);
     },
     {{"ttyS0", -1, -1, -1, "", "", "", "", "PNP0501"}, {"ttyS1", -1, -1, -1, "", "", "", "", ""}}},
    // A Bluetooth link has no hardware of its own to identify.
    {"BluetoothLink", [](HostTree &t) { t.rfcomm("rfcomm0"); },
     {{"rfcomm0", -1, -1, -1, "", "", "", "", ""}}},
};

INSTANTIATE_TEST_SUITE_P(Trees, HostIdentity, testing::ValuesIn(treeCases),
                         [](const testing::TestParamInfo<TreeCase> &info) { return std::string(info.param.name); });

// A machine with hundreds of ports is read in shares, by several threads at
// once: every port still comes once, in order, each with its own identity.
TEST(HostIdentityOfManyPorts, EachPortKeepsItsOwnIdentity) {
    HostTree tree;
    const int ports = 5 * static_cast<int>(linux_host::portsPerThread) + 3;
    std::vector<std::pair<std::string, ExpectedIdentity>> expected;
    for (int i = 0; i < ports; ++i) {
        const int bus = 1 + i / 100, port = 1 + i % 100;
        const std::string name = (i % 2 ? "ttyACM" : "ttyUSB") + std::to_string(i / 2);
        const std::string device = "sys/devices/pci0000:00/0000:00:14.0/usb" + std::to_string(bus) + "/" +
                                   std::to_string(bus) + "-" + std::to_string(port);
        const std::string serial = "S" + std::to_string(1000 + i);
        describe(tree, {device, i % 2 ? "2341" : "0403", i % 2 ? "0043" : "6001", serial, "Maker " + std::to_string(i),
                        "Board " + std::to_string(i)});
        usbPort(tree, device, 0, name, i % 2 == 1);
        // Its names as well, which are read in shares too.
        const std::string interface = HostTree::baseName(device) + ":1.0";
        tree.file(device + "/" + interface + "/interface", "Interface of " + name + "\n");
        tree.serialLink("by-path", "pci-0000:00:14.0-usb-" + interface + "-port0", name);
        expected.push_back({name, {i % 2 ? 0x2341 : 0x0403, i % 2 ? 0x0043 : 0x6001, 0, serial,
                                   "Maker " + std::to_string(i), "Board " + std::to_string(i),
                                   HostTree::baseName(device) + ":1.0",
                                   ""}});
    }
    for (int n = 0; n < 64; ++n) tree.console("tty" + std::to_string(n));
    std::sort(expected.begin(), expected.end(),
              [](const auto &a, const auto &b) { return strverscmp(a.first.c_str(), b.first.c_str()) < 0; });

    PortScan scan;
    scan = linux_host::LinuxPortSource(tree.root()).scan({.identity = true});
    const std::vector<ComInfo> &records = scan.records;
    const std::vector<ComIdentity> &identities = scan.identities;
    ASSERT_EQ(records.size(), static_cast<size_t>(ports));
    ASSERT_EQ(identities.size(), records.size());
    for (int i = 0; i < ports; ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(records[i].szPortName, expected[i].first);
        EXPECT_EQ(records[i].szDescription, expected[i].second.product);
        expectIdentity(identities[i], expected[i].second);
    }
    ASSERT_EQ(scan.names.size(), records.size());
    for (int i = 0; i < ports; ++i) {
        SCOPED_TRACE(expected[i].first);
        EXPECT_EQ(scan.names[i].interfaceName, "Interface of " + expected[i].first);
        EXPECT_EQ(scan.names[i].byPath,
                  "/dev/serial/by-path/pci-0000:00:14.0-usb-" + expected[i].second.location + "-port0");
        EXPECT_EQ(scan.names[i].byId, std::nullopt);
    }
}

// The names of each port of a scan that asks for identities, by port.
std::map<std::string, PortNames> scannedNames(HostTree &tree) {
    PortScan scan;
    scan = linux_host::LinuxPortSource(tree.root()).scan({.identity = true});
    std::map<std::string, PortNames> names;
    EXPECT_EQ(scan.names.size(), scan.records.size());
    for (size_t i = 0; i < scan.records.size() && i < scan.names.size(); ++i)
        names[scan.records[i].szPortName] = scan.names[i];
    return names;
}

const std::string byId = "/dev/serial/by-id/", byPath = "/dev/serial/by-path/";

// Two identical adapters without serials: udev makes one by-id name for both
// and points it at one of them. The other gets no by-id name, never that one;
// each keeps its own by-path name.
TEST(HostNames, AByIdNameTwoAdaptersShareLeadsToOneOfThemOnly) {
    HostTree tree;
    for (const char *device : {"1-1", "1-2"}) {
        describe(tree, {usbBus + "/" + device, "0403", "6001", {}, "FTDI", "FT232R USB UART"});
        usbPort(tree, usbBus + "/" + device, 0, device == std::string("1-1") ? "ttyUSB0" : "ttyUSB1", false);
    }
    tree.serialLink("by-id", "usb-FTDI_FT232R_USB_UART-if00-port0", "ttyUSB1");
    tree.serialLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB0");
    tree.serialLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB1");

    std::map<std::string, PortNames> names = scannedNames(tree);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names["ttyUSB0"].byId, std::nullopt);
    EXPECT_EQ(names["ttyUSB1"].byId, byId + "usb-FTDI_FT232R_USB_UART-if00-port0");
    EXPECT_EQ(names["ttyUSB0"].byPath, byPath + "pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_EQ(names["ttyUSB1"].byPath, byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0");
}

// udev makes its links relative, but an absolute one leads to the same node,
// read below the root as every other path.
TEST(HostNames, AnAbsoluteLinkNamesItsNodeToo) {
    HostTree tree;
    describe(tree, {usbBus + "/1-1", "0403", "6001", "A1", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-1", 0, "ttyUSB0", false);
    tree.rawLink("dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A1-if00-port0", "/dev/ttyUSB0");
    tree.rawLink("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "/dev/./serial/../ttyUSB0");

    std::map<std::string, PortNames> names = scannedNames(tree);
    ASSERT_EQ(names.size(), 1u);
    EXPECT_EQ(names["ttyUSB0"].byId, byId + "usb-FTDI_FT232R_USB_UART_A1-if00-port0");
    EXPECT_EQ(names["ttyUSB0"].byPath, byPath + "pci-0000:00:14.0-usb-0:1:1.0-port0");
}

// Several names of one folder that lead to one node: the first in name order,
// whichever order they were made in. Entries that lead to no port, or are no
// links, name nothing.
TEST(HostNames, OfSeveralLinksToOneNodeTheFirstInNameOrderStands) {
    HostTree tree;
    describe(tree, {usbBus + "/1-1", "0403", "6001", "A1", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-1", 0, "ttyUSB0", false);
    describe(tree, {usbBus + "/1-2", "0403", "6001", "B2", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-2", 0, "ttyUSB1", false);
    for (const char *name : {"usb-FTDI_B", "usb-FTDI_A", "usb-FTDI_C"}) tree.serialLink("by-id", name, "ttyUSB0");
    tree.serialLink("by-id", "usb-FTDI_0", "ttyUSB9");  // no such port
    tree.file("dev/serial/by-id/usb-FTDI_00", "");        // no link
    tree.directory("dev/serial/by-id/usb-FTDI_01");
    tree.rawLink("dev/serial/by-path/zz-absolute", "/dev/ttyUSB1");
    tree.rawLink("dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0", "../.././ttyUSB1");
    tree.rawLink("dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0", "../../../../dev/ttyUSB0");

    std::map<std::string, PortNames> names = scannedNames(tree);
    ASSERT_EQ(names.size(), 2u);
    EXPECT_EQ(names["ttyUSB0"].byId, byId + "usb-FTDI_A");
    EXPECT_EQ(names["ttyUSB1"].byId, std::nullopt);
    EXPECT_EQ(names["ttyUSB0"].byPath, byPath + "pci-0000:00:14.0-usb-0:1:1.0-port0");
    EXPECT_EQ(names["ttyUSB1"].byPath, byPath + "pci-0000:00:14.0-usb-0:2:1.0-port0");
}

// A machine without udev has no dev/serial; one with only a UART has by-path alone.
TEST(HostNames, WithoutTheFoldersThereAreNoStableNames) {
    HostTree tree;
    describe(tree, {usbBus + "/1-1", "0403", "6001", "A1", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-1", 0, "ttyUSB0", false);
    tree.file(usbBus + "/1-1/1-1:1.0/interface", "Serial\n");
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    std::map<std::string, PortNames> names = scannedNames(tree);
    EXPECT_EQ(names["ttyUSB0"], (PortNames{{}, {}, "Serial", {}, {}, false}));
    EXPECT_EQ(names["ttyS0"], PortNames{});

    tree.serialLink("by-path", "pnp-00:04", "ttyS0");
    names = scannedNames(tree);
    EXPECT_EQ(names["ttyUSB0"], (PortNames{{}, {}, "Serial", {}, {}, false}));
    EXPECT_EQ(names["ttyS0"], (PortNames{{}, byPath + "pnp-00:04", {}, {}, {}, false}));
}

// Each scan reads the folders anew: a link udev moved leads to the new port.
TEST(HostNames, EachScanReadsTheLinksAnew) {
    HostTree tree;
    for (const char *device : {"1-1", "1-2"}) {
        describe(tree, {usbBus + "/" + device, "0403", "6001", {}, "FTDI", "FT232R USB UART"});
        usbPort(tree, usbBus + "/" + device, 0, device == std::string("1-1") ? "ttyUSB0" : "ttyUSB1", false);
    }
    linux_host::LinuxPortSource source(tree.root());
    tree.serialLink("by-id", "usb-FTDI", "ttyUSB0");
    PortScan first = source.scan({.identity = true});
    std::filesystem::remove(tree.root() + "dev/serial/by-id/usb-FTDI");
    tree.serialLink("by-id", "usb-FTDI", "ttyUSB1");
    PortScan second = source.scan({.identity = true});
    ASSERT_EQ(first.names.size(), 2u);
    ASSERT_EQ(second.names.size(), 2u);
    EXPECT_EQ(first.names[0].byId, byId + "usb-FTDI");
    EXPECT_EQ(first.names[1].byId, std::nullopt);
    EXPECT_EQ(second.names[0].byId, std::nullopt);
    EXPECT_EQ(second.names[1].byId, byId + "usb-FTDI");
}

// A composite board: each interface has its own string, and each port gets
// its interface's, not the board's nor its neighbour's.
TEST(HostNames, EachPortOfACompositeBoardHasItsInterfacesString) {
    HostTree tree;
    const std::string board = usbBus + "/1-3";
    describe(tree, {board, "1366", "0105", "000683", "SEGGER", "J-Link"});
    tree.file(board + "/interface", "Not an interface\n");
    usbPort(tree, board, 0, "ttyACM0", true);
    tree.file(board + "/1-3:1.0/interface", "GDB Server\n");
    usbPort(tree, board, 2, "ttyACM1", true);
    tree.file(board + "/1-3:1.2/interface", "UART Port\n");
    usbPort(tree, board, 4, "ttyACM2", true);  // no string
    usbPort(tree, board, 6, "ttyACM3", true);
    tree.file(board + "/1-3:1.6/interface", "\n");
    usbPort(tree, board, 8, "ttyACM4", true);
    tree.file(board + "/1-3:1.8/interface", "Port \xFF\xC3\n");
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    tree.file("sys/devices/pnp0/00:04/interface", "Not USB\n");
    tree.rfcomm("rfcomm0");

    std::map<std::string, PortNames> names = scannedNames(tree);
    ASSERT_EQ(names.size(), 7u);
    EXPECT_EQ(names["ttyACM0"].interfaceName, "GDB Server");
    EXPECT_EQ(names["ttyACM1"].interfaceName, "UART Port");
    EXPECT_EQ(names["ttyACM2"].interfaceName, std::nullopt);
    EXPECT_EQ(names["ttyACM3"].interfaceName, std::nullopt);
    EXPECT_EQ(names["ttyACM4"].interfaceName, "Port \xEF\xBF\xBD\xEF\xBF\xBD");
    EXPECT_EQ(names["ttyS0"].interfaceName, std::nullopt);
    EXPECT_EQ(names["rfcomm0"], PortNames{});  // without its address attribute, nothing is known
}

// An RFCOMM link tells its far end's address as an attribute of its tty;
// one that waits to be called has the all-zero address, which is none.
TEST(HostNames, BluetoothLinksTellTheirFarEndsAddress) {
    HostTree tree;
    const std::vector<std::pair<std::string, std::optional<std::string>>> links = {
        {"98:D3:31:FC:12:34\n", "98:d3:31:fc:12:34"}, {"00:00:00:00:00:00\n", std::nullopt},
        {"98:D3:31:FC:12\n", std::nullopt},           {"98:D3:31:FC:12:3G\n", std::nullopt},
        {"98-D3-31-FC-12-34\n", std::nullopt}};
    for (size_t i = 0; i < links.size(); ++i) {
        tree.rfcomm("rfcomm" + std::to_string(i));
        tree.file("sys/devices/virtual/tty/rfcomm" + std::to_string(i) + "/address", links[i].first);
    }
    std::map<std::string, PortNames> names = scannedNames(tree);
    ASSERT_EQ(names.size(), links.size());
    for (size_t i = 0; i < links.size(); ++i) {
        SCOPED_TRACE(links[i].first);
        EXPECT_EQ(names["rfcomm" + std::to_string(i)].bluetoothAddress, links[i].second);
        EXPECT_EQ(names["rfcomm" + std::to_string(i)].bluetoothName, std::nullopt);
    }
}

// A name whose bytes are no UTF-8 is passed over: made valid, it would name
// no file. The next link to the same node stands instead, if there is one.
TEST(HostNames, LinkNamesThatAreNoUtf8ArePassedOver) {
    HostTree tree;
    describe(tree, {usbBus + "/1-1", "0403", "6001", "A1", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-1", 0, "ttyUSB0", false);
    describe(tree, {usbBus + "/1-2", "0403", "6001", "A2", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-2", 0, "ttyUSB1", false);
    tree.serialLink("by-id", "usb-Gadget_\xFF-if00", "ttyUSB0");
    tree.serialLink("by-id", "usb-Gadget_\xC3-if00", "ttyUSB1");
    tree.serialLink("by-id", "usb-Gadget_\xEF\xBF\xBD-if00", "ttyUSB1");  // a name of a real U+FFFD
    std::map<std::string, PortNames> names = scannedNames(tree);
    EXPECT_EQ(names["ttyUSB0"].byId, std::nullopt);
    EXPECT_EQ(names["ttyUSB1"].byId, byId + "usb-Gadget_\xEF\xBF\xBD-if00");
}

// A scan without identities asks for no names.
TEST(HostNames, APlainScanHasNone) {
    HostTree tree;
    describe(tree, {usbBus + "/1-1", "0403", "6001", "A1", "FTDI", "FT232R USB UART"});
    usbPort(tree, usbBus + "/1-1", 0, "ttyUSB0", false);
    tree.serialLink("by-id", "usb-FTDI", "ttyUSB0");
    PortScan scan = linux_host::LinuxPortSource(tree.root()).scan({});
    EXPECT_EQ(scan.records.size(), 1u);
    EXPECT_TRUE(scan.names.empty());
}

}  // namespace

namespace {

// Each port's kernel driver, of the device its tty hangs on, and the module's
// version where sysfs has one: version, else srcversion; built-in drivers and
// the Bluetooth links tell less.
TEST(HostDrivers, AreTheDriversOfThePortsDevicesWithTheirModulesVersions) {
    HostTree tree;
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    tree.link("sys/bus/usb-serial/drivers/ftdi_sio/module", "sys/module/ftdi_sio");
    tree.file("sys/module/ftdi_sio/srcversion", "5B4F0DA1C5D1F1FEC3F6C1A\n");
    tree.acmBoard(usbBus + "/1-2", "ttyACM0", "Arduino Uno");
    tree.link("sys/bus/usb/drivers/cdc_acm/module", "sys/module/cdc_acm");
    tree.file("sys/module/cdc_acm/version", "0.26\x1b[2J\n");
    tree.file("sys/module/cdc_acm/srcversion", "not this one\n");
    // A built-in driver whose folder links no module; one named as a module that has no version.
    tree.uart("sys/devices/pnp0/00:05", "pnp", "serial", "ttyS0", "4");
    tree.directUart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS1", "4");
    tree.link("sys/bus/platform/drivers/serial8250/module", "sys/module/8250");
    tree.directory("sys/module/8250/parameters");
    tree.rfcomm("rfcomm0");

    linux_host::LinuxPortSource source(tree.root());
    PortScan scan = source.scan({.identity = true, .drivers = true});
    EXPECT_TRUE(source.scan({.identity = true}).drivers.empty());  // a scan that does not ask has none
    std::map<std::string, PortDriver> byPort;
    ASSERT_EQ(scan.drivers.size(), scan.records.size());
    for (size_t i = 0; i < scan.records.size(); ++i) byPort[scan.records[i].szPortName] = scan.drivers[i];

    EXPECT_EQ(byPort["ttyUSB0"], (PortDriver{"ftdi_sio", std::nullopt, "5B4F0DA1C5D1F1FEC3F6C1A", std::nullopt}));
    EXPECT_EQ(byPort["ttyACM0"], (PortDriver{"cdc_acm", std::nullopt, "0.26\x1b[2J", std::nullopt}));
    EXPECT_EQ(byPort["ttyS0"], (PortDriver{"serial", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(byPort["ttyS1"], (PortDriver{"serial8250", std::nullopt, std::nullopt, std::nullopt}));
    EXPECT_EQ(byPort["rfcomm0"], PortDriver{});
    EXPECT_EQ(byPort.size(), 5u);
}

}  // namespace
