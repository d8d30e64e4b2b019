// SPDX-License-Identifier: MIT
// The Linux host over synthetic sysfs and /dev trees: which ttys become
// ports, what their records then hold, and how device files open.
#include "host_tree.h"
#include "linux_port_source.h"
#include "port_opening.h"
#include "port_report.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <sys/un.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <cstring>
#include <functional>

namespace {

const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string ftdi = usbBus + "/1-1/1-1.2";
const std::string pico = usbBus + "/1-3";

int openDescriptors() {
    int count = 0;
    if (DIR *dir = opendir("/proc/self/fd")) {
        while (readdir(dir)) ++count;
        closedir(dir);
    }
    return count;
}

// A synthetic tree and the ports of a Linux host over it.
struct HostOverTree {
    HostTree tree;
    linux_host::LinuxPortSource source{tree.root()};
};

// The window's scan of a tree: ComEnumPorts' count, then a filling of that many.
struct Scan {
    int32_t counted = 0;
    std::vector<ComInfo> records;  // the valid ones only
};

Scan scanBelow(const linux_host::RootFolder &root, int32_t verify = 0) {
    Scan result;
    result.counted = linux_host::enumeratePorts(root, nullptr, 0, verify);
    if (result.counted > 0) {
        result.records.resize(result.counted);
        int32_t filled = linux_host::enumeratePorts(root, result.records.data(), result.counted, verify);
        EXPECT_GE(filled, 0);
        EXPECT_LE(filled, result.counted);
        result.records.resize(filled > 0 ? filled : 0);
    }
    return result;
}

std::vector<std::string> portNames(const Scan &s) {
    std::vector<std::string> names;
    for (const ComInfo &r : s.records) names.emplace_back(r.szPortName);
    return names;
}

// Every text field ends within its 128 bytes and the flag is 0 or 1.
void expectWellFormed(const ComInfo &r) {
    for (const char *field : {r.szDevicePath, r.szPortName, r.szFriendlyName, r.szDescription})
        EXPECT_NE(std::memchr(field, '\0', 128), nullptr);
    EXPECT_TRUE(r.bUsbDevice == 0 || r.bUsbDevice == 1) << r.bUsbDevice;
}

class SerialPortsTest : public ::testing::Test {
protected:
    HostOverTree machine;
    HostTree &tree = machine.tree;
    linux_host::LinuxPortSource &source = machine.source;

    Scan scan(int32_t verify = 0) { return scanBelow(source.folder(), verify); }
};

struct Expected {
    const char *port;
    const char *friendlyName;
    const char *description;
    int32_t usb;
};

void expectRecords(const Scan &s, const std::vector<Expected> &expected) {
    EXPECT_EQ(s.counted, static_cast<int32_t>(expected.size()));
    ASSERT_EQ(s.records.size(), expected.size());
    for (size_t i = 0; i < expected.size(); ++i) {
        SCOPED_TRACE(expected[i].port);
        const ComInfo &r = s.records[i];
        expectWellFormed(r);
        EXPECT_STREQ(r.szPortName, expected[i].port);
        EXPECT_EQ(std::string(r.szDevicePath), std::string("/dev/") + expected[i].port);
        EXPECT_STREQ(r.szFriendlyName, expected[i].friendlyName);
        EXPECT_STREQ(r.szDescription, expected[i].description);
        EXPECT_EQ(r.bUsbDevice, expected[i].usb);
    }
}

// What a small PC with two USB gadgets shows: an FTDI adapter, a CDC-ACM
// board, one real 16550A, the three placeholders the 8250 driver adds, a
// Bluetooth serial link, and the ttys without hardware.
void buildTypicalMachine(HostTree &tree) {
    tree.usbSerialAdapter(ftdi, "ttyUSB0", "FT232R USB UART");
    tree.acmBoard(pico, "ttyACM0", "Pico");
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    tree.file("sys/devices/pnp0/00:04/id", "PNP0501\n");
    for (int line = 1; line <= 3; ++line)
        tree.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS" + std::to_string(line),
                  "0\n", line);
    for (const char *name : {"console", "tty", "ptmx", "tty0", "tty1", "tty63", "ttyprintk"}) tree.console(name);
    tree.rfcomm("rfcomm0");
}

TEST_F(SerialPortsTest, ScanListsTheHardwarePortsInNaturalOrder) {
    buildTypicalMachine(tree);
    expectRecords(scan(), {
                              {"rfcomm0", "Bluetooth serial link (rfcomm0)", "Bluetooth serial link", 0},
                              {"ttyACM0", "Pico (ttyACM0)", "Pico", 1},
                              {"ttyS0", "16550A UART (ttyS0)", "16550A UART", 0},
                              {"ttyUSB0", "FT232R USB UART (ttyUSB0)", "FT232R USB UART", 1},
                          });
}

TEST_F(SerialPortsTest, ReportListsTheHardwarePorts) {
    buildTypicalMachine(tree);
    EXPECT_EQ(reportLines(source.scan({})), (std::vector<std::string>{
                                             "1. Port",
                                             "   Port = rfcomm0",
                                             "   Name = Bluetooth serial link (rfcomm0)",
                                             "   Path = /dev/rfcomm0",
                                             "   Desk = Bluetooth serial link",
                                             "   USB = 0",
                                             "",
                                             "2. Port",
                                             "   Port = ttyACM0",
                                             "   Name = Pico (ttyACM0)",
                                             "   Path = /dev/ttyACM0",
                                             "   Desk = Pico",
                                             "   USB = 1",
                                             "",
                                             "3. Port",
                                             "   Port = ttyS0",
                                             "   Name = 16550A UART (ttyS0)",
                                             "   Path = /dev/ttyS0",
                                             "   Desk = 16550A UART",
                                             "   USB = 0",
                                             "",
                                             "4. Port",
                                             "   Port = ttyUSB0",
                                             "   Name = FT232R USB UART (ttyUSB0)",
                                             "   Path = /dev/ttyUSB0",
                                             "   Desk = FT232R USB UART",
                                             "   USB = 1",
                                             "",
                                             "*** END ***",
                                         }));
}

// Every descriptor a scan opens, it closes: a watch scans for days.
TEST_F(SerialPortsTest, ScansLeaveNothingOpen) {
    buildTypicalMachine(tree);
    tree.serialLink("by-id", "usb-FTDI_FT232R_USB_UART-if00-port0", "ttyUSB0");
    tree.process(4711, "minicom", {"/dev/null", "/dev/ttyUSB0"});
    const int before = openDescriptors();
    for (const ScanRequest &request : {ScanRequest{}, ScanRequest{.identity = true},
                                       ScanRequest{.verify = true, .keepUnopened = true, .identity = true}}) {
        PortScan found = source.scan(request);
        EXPECT_EQ(found.failure, std::nullopt);
        EXPECT_EQ(found.counted, 4);
        source.statuses({"/dev/ttyUSB0", "/dev/ttyACM0"}, {}, nullptr);
        EXPECT_EQ(openDescriptors(), before);
    }
    EXPECT_EQ(scan(1).counted, 4);
    source.missingDevices();
    EXPECT_EQ(openDescriptors(), before);
}

TEST_F(SerialPortsTest, NamesSortByTheirNumbers) {
    for (const char *name : {"ttyUSB10", "ttyUSB2", "ttyUSB1"}) {
        std::string device = usbBus + "/1-" + std::string(name).substr(6);
        tree.usbSerialAdapter(device, name, "FT232R USB UART");
    }
    EXPECT_EQ(portNames(scan()), (std::vector<std::string>{"ttyUSB1", "ttyUSB2", "ttyUSB10"}));
}

TEST_F(SerialPortsTest, MachineWithoutSerialPortsHasNone) {
    for (const char *name : {"console", "tty0", "tty1", "ptmx"}) tree.console(name);
    Scan s = scan();
    EXPECT_EQ(s.counted, 0);
    EXPECT_EQ(reportLines(source.scan({})), std::vector<std::string>{"No Ports found!"});
}

TEST_F(SerialPortsTest, TreeWithoutSysfsHasNoPorts) {
    std::filesystem::remove_all(tree.root() + "sys");
    EXPECT_EQ(linux_host::enumeratePorts(source.folder(), nullptr, 0, 0), 0);
}

// No ports found in a tree that cannot be read is no answer; an empty class is one.
TEST_F(SerialPortsTest, ScanSaysWhenTheDeviceTreeCannotBeRead) {
    std::filesystem::remove_all(tree.root() + "sys");
    for (const PortScan &scan :
         {source.scan({.identity = true}), source.scan({.verify = true, .keepUnopened = true, .identity = true})}) {
        ASSERT_TRUE(scan.failure);
        EXPECT_NE(scan.failure->find("sys/class/tty"), std::string::npos) << *scan.failure;
        EXPECT_EQ(scan.counted, 0);
        // The window keeps its one line.
        EXPECT_EQ(reportLines(scan), std::vector<std::string>{"No Ports found!"});
    }
    std::filesystem::create_directories(tree.root() + "sys/class/tty");
    EXPECT_EQ(source.scan({.identity = true}).failure, std::nullopt);
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    PortScan found = source.scan({.identity = true});
    EXPECT_EQ(found.failure, std::nullopt);
    EXPECT_EQ(found.counted, 1);
}

// One port of each kind, alone in a tree: what it is called and where it is.
struct Layout {
    const char *what;
    const char *port;
    std::function<void(HostTree &)> build;
    const char *description;
    linux_host::PortKind kind;
    const char *folder;  // the last part of its device folder; for a Bluetooth link, its tty's
    int32_t usb;
};

const Layout layouts[] = {
    {"FTDI adapter below its interface", "ttyUSB0",
     [](HostTree &t) { t.usbSerialAdapter(ftdi, "ttyUSB0", "FT232R USB UART"); }, "FT232R USB UART",
     linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"CDC-ACM board on its interface", "ttyACM0", [](HostTree &t) { t.acmBoard(pico, "ttyACM0", "Pico"); },
     "Pico", linux_host::PortKind::Usb, "1-3:1.0", 1},
    {"second interface of a dual adapter", "ttyUSB1",
     [](HostTree &t) {
         t.usbSerialAdapter(ftdi, "ttyUSB0", "Dual RS232");
         t.device(ftdi + "/1-1.2:1.1", "usb", "ftdi_sio");
         t.device(ftdi + "/1-1.2:1.1/ttyUSB1", "usb-serial", "ftdi_sio");
         t.tty(ftdi + "/1-1.2:1.1/ttyUSB1/tty/ttyUSB1", ftdi + "/1-1.2:1.1/ttyUSB1");
     },
     "Dual RS232", linux_host::PortKind::Usb, "1-1.2:1.1", 1},
    {"non-ASCII product string", "ttyUSB0",
     [](HostTree &t) { t.usbSerialAdapter(ftdi, "ttyUSB0", "Überträger シリアル"); }, "Überträger シリアル",
     linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"product string missing", "ttyUSB0", [](HostTree &t) { t.usbSerialAdapter(ftdi, "ttyUSB0", std::nullopt); },
     "ftdi_sio", linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"product string empty", "ttyACM0", [](HostTree &t) { t.acmBoard(pico, "ttyACM0", ""); }, "cdc_acm",
     linux_host::PortKind::Usb, "1-3:1.0", 1},
    {"product a directory, which does not read", "ttyUSB0",
     [](HostTree &t) {
         t.usbSerialAdapter(ftdi, "ttyUSB0", std::nullopt);
         t.directory(ftdi + "/product");
     },
     "ftdi_sio", linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"product a FIFO without writer", "ttyUSB0",
     [](HostTree &t) {
         t.usbSerialAdapter(ftdi, "ttyUSB0", std::nullopt);
         t.fifo(ftdi + "/product");
     },
     "ftdi_sio", linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"no product and no driver", "ttyUSB0",
     [](HostTree &t) {
         t.usbSerialAdapter(ftdi, "ttyUSB0", std::nullopt, "");
     },
     "USB serial port", linux_host::PortKind::Usb, "1-1.2:1.0", 1},
    {"16550A on PNP through serial-base", "ttyS0",
     [](HostTree &t) { t.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n"); }, "16550A UART",
     linux_host::PortKind::Pnp, "00:04", 0},
    {"16550A on PCI, older kernel", "ttyS4",
     [](HostTree &t) { t.directUart("sys/devices/pci0000:00/0000:00:16.3", "pci", "serial", "ttyS4", "4\n"); },
     "16550A UART", linux_host::PortKind::Uart, "0000:00:16.3", 0},
    {"legacy port of the serial8250 platform device", "ttyS0",
     [](HostTree &t) { t.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS0", "4\n"); },
     "16550A UART", linux_host::PortKind::Uart, "serial8250", 0},
    {"PNP port of a type without a name", "ttyS0",
     [](HostTree &t) {
         t.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "31\n");
         t.file("sys/devices/pnp0/00:04/id", "PNP0501\n");
     },
     "PNP0501", linux_host::PortKind::Pnp, "00:04", 0},
    {"type a directory, which does not read", "ttyS0",
     [](HostTree &t) {
         t.directUart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "");
         std::filesystem::remove(t.root() + "sys/devices/pnp0/00:04/tty/ttyS0/type");
         t.directory("sys/devices/pnp0/00:04/tty/ttyS0/type");
         t.file("sys/devices/pnp0/00:04/id", "PNP0501\n");
     },
     "PNP0501", linux_host::PortKind::Pnp, "00:04", 0},
    {"PL011 on an SoC", "ttyAMA0",
     [](HostTree &t) { t.uart("sys/devices/platform/soc/fe201000.serial", "amba", "uart-pl011", "ttyAMA0", "32\n"); },
     "uart-pl011", linux_host::PortKind::Uart, "fe201000.serial", 0},
    {"Bluetooth link not connected, filed as virtual", "rfcomm0", [](HostTree &t) { t.rfcomm("rfcomm0"); },
     "Bluetooth serial link", linux_host::PortKind::Bluetooth, "", 0},
    {"Bluetooth link of many digits", "rfcomm255", [](HostTree &t) { t.rfcomm("rfcomm255"); },
     "Bluetooth serial link", linux_host::PortKind::Bluetooth, "", 0},
    // Connected, the link is filed below its connection, here on a USB
    // adapter's interface: still a Bluetooth link, not the adapter's USB port.
    {"Bluetooth link below its connection on a USB adapter", "rfcomm1",
     [](HostTree &t) {
         t.device(usbBus + "/1-5", "usb", "usb");
         t.file(usbBus + "/1-5/product", "Bluetooth Radio\n");
         t.device(usbBus + "/1-5/1-5:1.0", "usb", "btusb");
         const std::string connection = usbBus + "/1-5/1-5:1.0/bluetooth/hci0/hci0:11";
         t.device(connection, "bluetooth");
         t.tty(connection + "/rfcomm1", connection);
     },
     "Bluetooth serial link", linux_host::PortKind::Bluetooth, "", 0},
};

// Lowers this process's limit of open files while it lives, to `spare` above
// the lowest descriptor free now, so that the next opens soon run out.
class DescriptorLimit {
public:
    explicit DescriptorLimit(int spare) {
        getrlimit(RLIMIT_NOFILE, &saved);
        const int lowestFree = dup(0);
        close(lowestFree);
        rlimit lowered = saved;
        lowered.rlim_cur = static_cast<rlim_t>(lowestFree + spare);
        setrlimit(RLIMIT_NOFILE, &lowered);
    }
    ~DescriptorLimit() { setrlimit(RLIMIT_NOFILE, &saved); }

private:
    rlimit saved{};
};

// Short of descriptors, a scan tells the whole machine or fails: never a
// listing with ports left out, nor ports without the identity they have.
TEST_F(SerialPortsTest, ShortOfDescriptorsAScanIsWholeOrAFailure) {
    // Enough ports to be read on several threads.
    for (int n = 0; n < 130; ++n) {
        const std::string device = usbBus + "/1-" + std::to_string(n + 10);
        tree.usbSerialAdapter(device, "ttyUSB" + std::to_string(n + 1), "FT232R USB UART");
        tree.file(device + "/idVendor", "0403\n");
        tree.file(device + "/idProduct", "6001\n");
        tree.file(device + "/serial", "A" + std::to_string(n) + "\n");
    }
    buildTypicalMachine(tree);
    const PortScan whole = source.scan({.identity = true});
    ASSERT_EQ(whole.failure, std::nullopt);
    ASSERT_EQ(whole.records.size(), 134u);
    const std::vector<std::string> wholeReport = reportLines(whole, true);
    int failed = 0, answered = 0;
    for (int spare = 0; spare <= 24; ++spare) {
        SCOPED_TRACE("descriptors to spare: " + std::to_string(spare));
        PortScan scan;
        {
            DescriptorLimit limit(spare);
            scan = source.scan({.identity = true});
        }
        if (scan.failure) {
            ++failed;
            EXPECT_NE(scan.failure->find("Too many open files"), std::string::npos) << *scan.failure;
        } else {
            ++answered;
            EXPECT_EQ(reportLines(scan, true), wholeReport);
            EXPECT_EQ(scan.names, whole.names);
        }
    }
    // Both ends were reached: the limits ran from too few to enough.
    EXPECT_GT(failed, 0);
    EXPECT_GT(answered, 0);
}

TEST_F(SerialPortsTest, EachLayoutGivesItsDescriptionKindAndFolder) {
    for (const Layout &layout : layouts) {
        SCOPED_TRACE(layout.what);
        HostOverTree fresh;
        layout.build(fresh.tree);

        linux_host::PortReading reading = linux_host::readSerialPorts(fresh.source.folder());
        ASSERT_EQ(reading.failure, std::nullopt);
        const linux_host::SerialPort *port = nullptr;
        for (const linux_host::SerialPort &p : reading.ports)
            if (p.node == std::string("/dev/") + layout.port) port = &p;
        ASSERT_NE(port, nullptr);
        EXPECT_EQ(port->kind, layout.kind);
        const std::string folder = layout.kind == linux_host::PortKind::Bluetooth
                                       ? std::string("sys/class/tty/") + layout.port
                                       : layout.folder;
        EXPECT_TRUE(port->deviceFolder.ends_with(folder)) << port->deviceFolder;

        Scan s = scanBelow(fresh.source.folder());
        const ComInfo *record = nullptr;
        for (const ComInfo &r : s.records)
            if (std::string(r.szPortName) == layout.port) record = &r;
        ASSERT_NE(record, nullptr);
        EXPECT_STREQ(record->szDescription, layout.description);
        EXPECT_EQ(std::string(record->szFriendlyName),
                  std::string(layout.description) + " (" + layout.port + ")");
        EXPECT_EQ(record->bUsbDevice, layout.usb);
    }
}

// ttys that are no ports, each alone in a tree.
struct NotAPort {
    const char *what;
    std::function<void(HostTree &)> build;
};

const NotAPort notPorts[] = {
    {"virtual console", [](HostTree &t) { t.console("tty1"); }},
    {"placeholder UART of type 0",
     [](HostTree &t) { t.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS1", "0\n", 1); }},
    {"placeholder UART, older kernel",
     [](HostTree &t) { t.directUart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS3", "0\n"); }},
    {"SoC UART that found no hardware",
     [](HostTree &t) { t.uart("sys/devices/platform/soc/fe201000.serial", "amba", "uart-pl011", "ttyAMA0", "0\n"); }},
    {"device link that leads nowhere",
     [](HostTree &t) {
         t.tty(ftdi + "/1-1.2:1.0/ttyUSB0/tty/ttyUSB0");
         t.rawLink(ftdi + "/1-1.2:1.0/ttyUSB0/tty/ttyUSB0/device", "../../../gone");
     }},
};

// The kernel's own ttys, all filed below devices/virtual as a Bluetooth link
// not connected is: only the names "rfcomm" and a number are such links.
TEST_F(SerialPortsTest, VirtualTtysOtherThanBluetoothLinksAreLeftOut) {
    std::vector<std::string> names = {"console", "ptmx", "tty", "ttyprintk", "pts", "rfcomm", "rfcommA",
                                      "rfcomm0a", "rfcomm-1", "xrfcomm0", "Rfcomm0"};
    for (int n = 0; n <= 63; ++n) names.push_back("tty" + std::to_string(n));
    for (const std::string &name : names) {
        SCOPED_TRACE(name);
        HostOverTree fresh;
        fresh.tree.console(name);
        EXPECT_TRUE(linux_host::readSerialPorts(fresh.source.folder(), {.identity = true, .drivers = true}).ports.empty());
        EXPECT_EQ(linux_host::enumeratePorts(fresh.source.folder(), nullptr, 0, 0), 0);
    }
    for (const std::string &name : names) tree.console(name);
    tree.rfcomm("rfcomm3");
    EXPECT_EQ(portNames(scan()), std::vector<std::string>{"rfcomm3"});
}

// A link's text is resolved as the kernel walks it: ".." above the root
// stays at the root, as it does at "/".
TEST_F(SerialPortsTest, ALinkThatClimbsAboveTheRootStopsThere) {
    tree.directUart("sys/devices/pnp0/00:01", "pnp", "serial", "ttyS1", "4\n");
    std::filesystem::remove(tree.root() + "sys/class/tty/ttyS1");
    tree.rawLink("sys/class/tty/ttyS1", "../../../../../../sys/devices/pnp0/00:01/tty/ttyS1");
    EXPECT_EQ(portNames(scan()), std::vector<std::string>{"ttyS1"});
}

TEST_F(SerialPortsTest, TtysWithoutHardwareAreLeftOut) {
    for (const NotAPort &row : notPorts) {
        SCOPED_TRACE(row.what);
        HostOverTree fresh;
        row.build(fresh.tree);
        EXPECT_TRUE(linux_host::readSerialPorts(fresh.source.folder(), {.identity = true, .drivers = true}).ports.empty());
        EXPECT_EQ(linux_host::enumeratePorts(fresh.source.folder(), nullptr, 0, 0), 0);
    }
}

// A product string may be 126 UTF-16 units, 378 bytes of UTF-8. The record
// fields hold 127 bytes: the description is cut there, the display name early
// enough to keep " (ttyUSB0)", ten bytes; neither inside a character.
TEST_F(SerialPortsTest, LongProductStringsAreCutAtCharactersAndKeepThePortName) {
    struct Row {
        const char *character;
        size_t repeats;
        size_t inDescription, inName;  // how many characters each keeps
    };
    const Row rows[] = {
        {"x", 117, 117, 117}, {"x", 118, 118, 117}, {"x", 127, 127, 117}, {"x", 245, 127, 117},
        {"x", 246, 127, 117}, {"x", 378, 127, 117}, {"\u00e9", 63, 63, 58}, {"\u00e9", 64, 63, 58},
        {"\u00e9", 189, 63, 58}, {"\u30b7", 126, 42, 39}, {"\U0001F50C", 94, 31, 29},
    };
    for (const Row &row : rows) {
        auto repeated = [&row](size_t n) {
            std::string text;
            for (size_t i = 0; i < n; ++i) text += row.character;
            return text;
        };
        SCOPED_TRACE(std::to_string(row.repeats) + " x " + row.character);
        HostOverTree fresh;
        fresh.tree.usbSerialAdapter(ftdi, "ttyUSB0", repeated(row.repeats));

        Scan s = scanBelow(fresh.source.folder());
        ASSERT_EQ(s.records.size(), 1u);
        expectWellFormed(s.records[0]);
        EXPECT_EQ(std::string(s.records[0].szDescription), repeated(row.inDescription));
        EXPECT_EQ(std::string(s.records[0].szFriendlyName), repeated(row.inName) + " (ttyUSB0)");
    }
}

// Holds an exclusive flock on a file in a child process until destroyed.
class LockHolder {
public:
    explicit LockHolder(const std::string &path) {
        int ready[2], release[2];
        if (pipe(ready) != 0 || pipe(release) != 0) throw std::runtime_error("no pipe");
        child = fork();
        if (child == 0) {
            close(ready[0]);
            close(release[1]);
            int fd = open(path.c_str(), O_RDWR);
            char ok = fd >= 0 && flock(fd, LOCK_EX) == 0 ? 'y' : 'n';
            if (write(ready[1], &ok, 1) != 1) _exit(1);
            char any;
            while (read(release[0], &any, 1) > 0) {
            }
            _exit(0);
        }
        close(ready[1]);
        close(release[0]);
        releaseFd = release[1];
        char ok = 'n';
        locked = read(ready[0], &ok, 1) == 1 && ok == 'y';
        close(ready[0]);
    }
    ~LockHolder() {
        close(releaseFd);
        waitpid(child, nullptr, 0);
    }
    bool locked = false;

private:
    pid_t child = -1;
    int releaseFd = -1;
};

// Where the test may not mount, no node opens as a device.
#define TERMINAL(tree, name)                                                                  \
    do {                                                                                      \
        if (!(tree).terminal(name)) GTEST_SKIP() << "no terminal can be mounted here (not root?)"; \
    } while (false)

TEST_F(SerialPortsTest, VerificationDropsAPortAnotherProcessHoldsLocked) {
    tree.usbSerialAdapter(ftdi, "ttyUSB0", "FT232R USB UART");
    tree.usbSerialAdapter(usbBus + "/1-4", "ttyUSB1", "FT232R USB UART");
    tree.acmBoard(pico, "ttyACM0", "Pico");
    TERMINAL(tree, "ttyUSB0");
    TERMINAL(tree, "ttyUSB1");
    std::filesystem::remove(tree.root() + "dev/ttyACM0");  // no device node: cannot open

    EXPECT_EQ(portNames(scan(1)), (std::vector<std::string>{"ttyUSB0", "ttyUSB1"}));
    LockHolder holder(tree.root() + "dev/ttyUSB0");
    ASSERT_TRUE(holder.locked);
    EXPECT_EQ(portNames(scan(1)), std::vector<std::string>{"ttyUSB1"});
    EXPECT_EQ(portNames(scan(0)), (std::vector<std::string>{"ttyACM0", "ttyUSB0", "ttyUSB1"}));
}

TEST_F(SerialPortsTest, OpensOnlyPlainNamesInDev) {
    TERMINAL(tree, "ttyUSB0");
    tree.directory("dev/serial/by-id");
    TERMINAL(tree, "serial/by-id/usb-FTDI");
    tree.file("etc/passwd", "");
    tree.directory("dev/pts");
    // Nodes that are no devices, and links, which are not followed: not even
    // to a terminal, nor to a file outside the root.
    tree.fifo("dev/ttyFIFO");
    tree.file("dev/ttyFILE", "");
    HostTree outside;
    outside.file("secret", "");
    tree.rawLink("dev/ttyOUT", outside.root() + "secret");
    tree.rawLink("dev/ttyLINK", "ttyUSB0");
    sockaddr_un address = {};
    address.sun_family = AF_UNIX;
    const std::string socketPath = tree.root() + "dev/ttySOCK";
    ASSERT_LT(socketPath.size(), sizeof address.sun_path);
    socketPath.copy(address.sun_path, socketPath.size());
    int listener = socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&address), sizeof address), 0);
    const struct {
        const char *path;
        uint32_t error;
    } rows[] = {
        {"/dev/ttyUSB0", win32_error::success},
        {"/dev/ttyUSB9", win32_error::fileNotFound},
        {"/dev/../etc/passwd", win32_error::fileNotFound},
        {"/dev/serial/by-id/usb-FTDI", win32_error::fileNotFound},
        {"/dev/", win32_error::fileNotFound},
        {"/dev/..", win32_error::fileNotFound},
        {"/dev/.", win32_error::fileNotFound},
        {"dev/ttyUSB0", win32_error::fileNotFound},
        {"/etc/passwd", win32_error::fileNotFound},
        {"\\\\.\\COM1", win32_error::fileNotFound},
        {"/dev/pts", win32_error::accessDenied},  // a directory, as CreateFileA refuses one
        {"/dev/ttyFIFO", win32_error::fileNotFound},
        {"/dev/ttyFILE", win32_error::fileNotFound},
        {"/dev/ttyOUT", win32_error::fileNotFound},
        {"/dev/ttyLINK", win32_error::fileNotFound},
        {"/dev/ttySOCK", win32_error::fileNotFound},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        linux_host::PortOpening opening(source.folder());
        EXPECT_EQ(opening.openAlone(row.path), row.error);
    }
    close(listener);
}

// Another process has the device open: through this node, another node of
// the same device, or in exclusive mode. The host sees the processes of the
// root's proc/.
TEST_F(SerialPortsTest, VerificationDropsAPortAnotherProcessHasOpen) {
    for (const char *name : {"ttyUSB0", "ttyUSB1", "ttyUSB2", "ttyUSB3"}) {
        tree.usbSerialAdapter(usbBus + "/1-" + std::string(name).substr(6), name, "FT232R USB UART");
        TERMINAL(tree, name);
    }
    tree.rawLink("dev/serial/by-id/usb-FTDI", "../../ttyUSB1");
    tree.process(4711, "minicom", {"/dev/null", "/dev/ttyUSB0"});
    tree.process(4712, "screen", {"socket:[99]", "/dev/serial/by-id/usb-FTDI"});
    std::optional<std::string> slave = tree.terminal("ttyUSB2");  // mounted again, to get its own path
    ASSERT_TRUE(slave);
    int exclusive = open(slave->c_str(), O_RDWR | O_NOCTTY | O_CLOEXEC);
    ASSERT_GE(exclusive, 0);
    ASSERT_EQ(ioctl(exclusive, TIOCEXCL), 0);

    EXPECT_EQ(portNames(scan(1)), std::vector<std::string>{"ttyUSB3"});
    ASSERT_EQ(ioctl(exclusive, TIOCNXCL), 0);  // still open, but sharing now, as a monitor may
    tree.process(4713, "cu", {"/dev/ttyUSB3"});  // each scan looks at the processes anew
    EXPECT_EQ(portNames(scan(1)), std::vector<std::string>{"ttyUSB2"});
    close(exclusive);
}

// No way out of the root: not through a device folder that is a link
// leaving it, nor through a dev/ that leads elsewhere, where a terminal of
// the same name would open.
TEST_F(SerialPortsTest, ReadsAndOpensNothingOutsideItsRoot) {
    HostTree outside;
    outside.usbSerialAdapter(ftdi, "ttyUSB0", "Outside");
    outside.usbSerialAdapter(pico, "ttyUSB1", "Outside");
    TERMINAL(outside, "ttyUSB1");
    tree.link("sys/class/tty/ttyUSB0", ftdi + "/1-1.2:1.0/ttyUSB0/tty/ttyUSB0");
    tree.rawLink(ftdi, outside.root() + ftdi);
    tree.usbSerialAdapter(pico, "ttyUSB1", "Inside");
    std::filesystem::remove_all(tree.root() + "dev");
    std::string up;
    for (size_t depth = std::count(tree.root().begin(), tree.root().end(), '/'); depth > 1; --depth) up += "../";
    tree.rawLink("dev", up + outside.root().substr(1) + "dev");

    EXPECT_EQ(portNames(scan(0)), std::vector<std::string>{"ttyUSB1"});
    EXPECT_TRUE(scan(1).records.empty());
}

TEST_F(SerialPortsTest, AnOpenDeviceIsHeldAloneUntilClosed) {
    TERMINAL(tree, "ttyUSB0");
    const int before = openDescriptors();
    linux_host::PortOpening opening(source.folder());
    int fd = -1;
    ASSERT_EQ(opening.openAndKeep("/dev/ttyUSB0", fd), win32_error::success);
    EXPECT_EQ(fcntl(fd, F_GETFL) & (O_ACCMODE | O_NONBLOCK), O_RDWR | O_NONBLOCK);
    EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC);

    int second = -1;
    EXPECT_EQ(opening.openAndKeep("/dev/ttyUSB0", second), win32_error::sharingViolation);
    EXPECT_EQ(second, -1);
    EXPECT_EQ(openDescriptors(), before + 1);  // the refused open left nothing open

    close(fd);
    EXPECT_EQ(openDescriptors(), before);
    EXPECT_EQ(opening.openAlone("/dev/ttyUSB0"), win32_error::success);
    EXPECT_EQ(openDescriptors(), before);
}

// A process without a controlling terminal opens a terminal through the
// machine: it must not gain one.
TEST_F(SerialPortsTest, OpeningATerminalDoesNotMakeItTheControllingOne) {
    TERMINAL(tree, "ttyFAKE0");

    pid_t child = fork();
    if (child == 0) {
        if (setsid() < 0) _exit(10);
        linux_host::PortOpening opening(source.folder());
        int fd = -1;
        if (opening.openAndKeep("/dev/ttyFAKE0", fd) != win32_error::success) _exit(11);
        int controlling = open("/dev/tty", O_RDWR | O_NOCTTY);
        _exit(controlling < 0 ? 0 : 12);
    }
    int status = -1;
    ASSERT_EQ(waitpid(child, &status, 0), child);
    ASSERT_TRUE(WIFEXITED(status));
    EXPECT_EQ(WEXITSTATUS(status), 0) << "10: no session, 11: no open, 12: became controlling terminal";
}

}  // namespace
