// SPDX-License-Identifier: MIT
// vestrel_ports over a Linux host's synthetic tree: the udev rule of one
// port, the hints a person on a terminal gets, ModemManager's remedy, and
// the stable names that --paths --stable may give.
#include "ports_command.h"

#include "host_tree.h"
#include "linux_port_source.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

namespace {

// Relative to the tree's root and without a closing slash: each use adds "/" and the device's
// place on the bus, such as "/1-1".
const std::string usbBus = "sys/devices/pci0000:00/0000:00:14.0/usb1";

struct Result {
    int exitCode;
    std::string out;
    std::string err;
};

// The ports of the tree of the test that made it, which run() asks.
PortSource *treeSource = nullptr;
// Lends its source to run() for as long as it lives. The pointer holds one source only: a second
// TreePorts would replace the first, and the end of either sets it to null, so a test keeps one at
// a time.
struct TreePorts {
    linux_host::LinuxPortSource source;
    explicit TreePorts(const std::string &root) : source(root) { treeSource = &source; }
    ~TreePorts() { treeSource = nullptr; }
};

// Needs a live TreePorts, since treeSource is dereferenced unchecked. The arguments come by value
// because the program's name is put in front as argv[0]. No null pointer closes the array, so the
// count is what bounds it.
Result run(std::vector<const char *> args, bool onTerminal = false) {
    args.insert(args.begin(), "vestrel_ports");
    StringOutput out, err;
    // The unary plus turns each captureless lambda into a plain function pointer. Without it the
    // two branches would have two unrelated closure types.
    bool (*terminal)() = onTerminal ? +[] { return true; } : +[] { return false; };
    int exitCode = runPortsCommand(*treeSource, static_cast<int>(args.size()), args.data(), out, err,
                                   TextReport::Utf8, terminal);
    return {exitCode, out.text, err.text};
}

// The last line of a rule's text: the rule itself.
std::string ruleLine(const std::string &text) {
    // Drops the closing newline first, or the search below would find that one and return nothing.
    // "# note\nRULE\n" becomes "# note\nRULE", and then "RULE". A text of a single line comes back
    // whole, as npos + 1 is 0, and an empty text stays empty.
    std::string rule = text.substr(0, text.size() - 1);
    return rule.substr(rule.rfind('\n') + 1);
}

// A USB device at usbBus/<device> with its ids and serial (none when
// empty), and a ttyUSB port on each of the interfaces given.
void adapter(HostTree &tree, const std::string &device, const std::string &vendor, const std::string &product,
             const std::string &serial, const std::vector<std::pair<int, std::string>> &ports) {
    const std::string dir = usbBus + "/" + device;
    tree.usbDevice(dir, vendor, product);
    // The file is left out altogether when there is no serial, rather than written empty. The
    // newline matches how sysfs ends its attributes.
    if (!serial.empty()) tree.file(dir + "/serial", serial + "\n");
    tree.file(dir + "/product", "USB Serial\n");
    // Each pair is an interface number and the port's name. The port's device goes under the
    // directory that usbInterface returns, and its tty under that device, so a search up from the
    // tty meets the interface first and then the USB device with its ids and serial.
    for (const auto &[number, name] : ports) {
        const std::string interface = tree.usbInterface(dir, number, "ff", "00", "00", "ftdi_sio");
        tree.device(interface + "/" + name, "usb-serial", "ftdi_sio");
        tree.tty(interface + "/" + name + "/tty/" + name, interface + "/" + name);
    }
}

// Seven ports, chosen so that each way of telling a port apart is needed by one of them.
class UdevRuleCommand : public ::testing::Test {
protected:
    HostTree tree;
    // Declared after the tree because it takes the tree's root, and destroyed before it. It is
    // made before SetUp writes any device, so the tests count on the source reading the tree when
    // asked and not when constructed.
    TreePorts host{tree.root()};

    void SetUp() override {
        adapter(tree, "1-1", "0403", "6001", "A50285BI", {{0, "ttyUSB0"}});
        // This device and the next share ids and serial, so only their place on the bus, 1-2 or
        // 1-3.4, differs.
        adapter(tree, "1-2", "0403", "6001", "SAME", {{0, "ttyUSB1"}});
        adapter(tree, "1-3.4", "0403", "6001", "SAME", {{0, "ttyUSB2"}});
        // One device with two ports: ids and serial are the same for both, and only the interface
        // number separates ttyUSB3 from ttyUSB4.
        adapter(tree, "1-5", "0403", "6010", "FT4ZQ3B3", {{0, "ttyUSB3"}, {1, "ttyUSB4"}});
        // A quote inside the serial would end the quoted value of a udev match early, so the rule
        // expected for this port goes by KERNELS although the serial is unique.
        adapter(tree, "1-6", "1a86", "7523", "A\"B", {{0, "ttyUSB5"}});
        tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4");
    }
};

// A unique serial is matched by itself; a shared or unquotable one gives way to the bus position
// in KERNELS. The interface number is added where the device has several ports. The lower-case
// a50285bi must also find A50285BI.
TEST_F(UdevRuleCommand, NamesThePortByWhatTellsItApart) {
    struct Case {
        const char *name;
        std::vector<const char *> filters;
        std::string rule;
    } cases[] = {
        {"UniqueSerial", {"--serial", "a50285bi"},
         R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", ATTRS{serial}=="A50285BI", )"
         R"(SYMLINK+="gps")"},
        {"DuplicateSerial", {"--match", "ttyUSB2"},
         R"(SUBSYSTEM=="tty", KERNELS=="1-3.4", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6001", )"
         R"(SYMLINK+="gps")"},
        {"SecondInterface", {"--match", "ttyUSB4"},
         R"(SUBSYSTEM=="tty", ATTRS{idVendor}=="0403", ATTRS{idProduct}=="6010", ATTRS{serial}=="FT4ZQ3B3", )"
         R"(ENV{ID_USB_INTERFACE_NUM}=="01", SYMLINK+="gps")"},
        {"SerialWithAQuote", {"--vid", "1a86"},
         R"(SUBSYSTEM=="tty", KERNELS=="1-6", ATTRS{idVendor}=="1a86", ATTRS{idProduct}=="7523", SYMLINK+="gps")"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        std::vector<const char *> args = {"--udev-rule", "gps"};
        args.insert(args.end(), c.filters.begin(), c.filters.end());
        Result result = run(args);
        EXPECT_EQ(result.exitCode, 0);
        EXPECT_EQ(result.err, "");
        // Only the last line is compared in full; of the comment lines above it, one is looked for
        // below.
        EXPECT_EQ(ruleLine(result.out), c.rule);
        EXPECT_NE(result.out.find("# such as /etc/udev/rules.d/99-gps.rules, then apply it:\n"), std::string::npos);
    }
}

// Status 2 stands for a request that cannot be met as given, and 1 for filters that no port
// passes. The pointer to --help follows only a bad name or a bad mix of options, not a poor choice
// of port. WithJson, WithVerify and WithMissing carry no filter, yet expect the complaint about
// options and not the one about seven ports, so options are checked first.
TEST_F(UdevRuleCommand, IsRefusedWithOneLine) {
    struct Case {
        const char *name;
        std::vector<const char *> args;
        int exitCode;
        std::string err;
    } cases[] = {
        {"SeveralPorts", {"--udev-rule", "gps", "--serial", "same"}, 2,
         "vestrel_ports: --udev-rule names one port, and 2 are selected (ttyUSB1, ttyUSB2): choose one with "
         "--serial, --vid, --pid or --match\n"},
        {"NoFilter", {"--udev-rule", "gps"}, 2,
         "vestrel_ports: --udev-rule names one port, and 7 are selected (ttyS0, ttyUSB0, ttyUSB1, ttyUSB2, ttyUSB3, "
         "ttyUSB4, ttyUSB5): choose one with --serial, --vid, --pid or --match\n"},
        {"NoPort", {"--udev-rule", "gps", "--vid", "2341"}, 1,
         "vestrel_ports: --udev-rule found no port that passes the filters\n"},
        {"NotOnUsb", {"--udev-rule", "gps", "--match", "ttyS0"}, 2,
         "vestrel_ports: ttyS0 is not on USB: only a USB port changes its name\n"},
        {"KernelName", {"--udev-rule", "ttyUSB0", "--serial", "a50285bi"}, 2,
         "vestrel_ports: --udev-rule \"ttyUSB0\": the kernel names its ports so: choose a name of your own, such as "
         "arduino\nTry 'vestrel_ports --help'\n"},
        {"Slash", {"--udev-rule", "serial/gps", "--serial", "a50285bi"}, 2,
         "vestrel_ports: --udev-rule \"serial/gps\": a name in /dev holds no '/'\nTry 'vestrel_ports --help'\n"},
        {"Space", {"--udev-rule", "my gps", "--serial", "a50285bi"}, 2,
         "vestrel_ports: --udev-rule \"my gps\": a name holds only letters, digits, '.', '_', '+' and '-'\n"
         "Try 'vestrel_ports --help'\n"},
        {"Escape", {"--udev-rule", "\x1b[2J", "--serial", "a50285bi"}, 2,
         "vestrel_ports: --udev-rule \"\\x1b[2J\": a name holds only letters, digits, '.', '_', '+' and '-'\n"
         "Try 'vestrel_ports --help'\n"},
        {"WithJson", {"--udev-rule", "gps", "--json"}, 2,
         "vestrel_ports: --udev-rule prints a rule for one port; it takes only the filters that choose it\n"
         "Try 'vestrel_ports --help'\n"},
        {"WithVerify", {"--verify", "--udev-rule", "gps"}, 2,
         "vestrel_ports: --udev-rule prints a rule for one port; it takes only the filters that choose it\n"
         "Try 'vestrel_ports --help'\n"},
        {"WithMissing", {"--missing", "--udev-rule", "gps"}, 2,
         "vestrel_ports: --udev-rule prints a rule for one port; it takes only the filters that choose it\n"
         "Try 'vestrel_ports --help'\n"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Result result = run(c.args);
        EXPECT_EQ(result.exitCode, c.exitCode);
        // Nothing may reach standard output on a refusal, so a rules file written by redirection
        // gets no error text in it.
        EXPECT_EQ(result.out, "");
        EXPECT_EQ(result.err, c.err);
    }
}

TEST(UdevRuleOfNoTree, ExitsWithStatus3) {
    HostTree tree;
    // Done before the source is made. root() ends in a slash, so "sys" is added directly.
    std::filesystem::remove_all(tree.root() + "sys");
    TreePorts host{tree.root()};
    Result result = run({"--udev-rule", "gps"});
    // An unreadable tree has a status of its own, apart from the 1 of a tree in which no port
    // passes.
    EXPECT_EQ(result.exitCode, 3);
    EXPECT_EQ(result.out, "");
    // The path is given as /sys/class/tty, without the synthetic root. What follows the colon is
    // left open.
    EXPECT_NE(result.err.find("cannot read the device tree (/sys/class/tty: "), std::string::npos) << result.err;
}

// The hint counts the missing devices the filters pass, in words that agree with the count.
TEST(MissingHint, CountsWhatTheFiltersPassInAgreeingWords) {
    HostTree tree;
    tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
    // An interface but no tty beneath it: this is what makes a device count as missing. With 1-4
    // below there are three, two of 1a86:7523 and one of 10c4:ea60, while 1-1 has its port.
    for (const char *device : {"1-2", "1-3"}) {
        tree.usbDevice(usbBus + "/" + device, "1a86", "7523");
        tree.usbInterface(usbBus + "/" + device, 0, "ff", "01", "02");
    }
    tree.usbDevice(usbBus + "/1-4", "10c4", "ea60");
    tree.usbInterface(usbBus + "/1-4", 0, "ff", "00", "00");
    TreePorts host{tree.root()};
    const std::string several =
        "vestrel_ports: 3 USB devices look like serial adapters but have no port: see vestrel_ports --missing\n";
    EXPECT_EQ(run({}, true).err, several);
    EXPECT_EQ(run({"--long"}, true).err, several);
    Result result = run({"--vid", "10c4", "--long"}, true);
    EXPECT_EQ(result.exitCode, 1);  // no port passes; the missing device does
    EXPECT_EQ(result.err,
              "vestrel_ports: 1 USB device looks like a serial adapter but has no port: see vestrel_ports --missing\n");
    EXPECT_EQ(run({"--pid", "7523"}, true).err,
              "vestrel_ports: 2 USB devices look like serial adapters but have no port: see vestrel_ports --missing\n");
    // The filters leave none of the three missing devices here, so there is no hint, not one that
    // counts 0.
    EXPECT_EQ(run({"--vid", "0403"}, true).err, "");
    EXPECT_EQ(run({"--match", "nowhere"}, true).err, "");
}

// A board that minicom holds, an adapter that ModemManager probes, and one
// that a process calling itself ModemManager holds.
class HeldPorts : public ::testing::Test {
protected:
    HostTree tree;
    TreePorts host{tree.root()};

    // The position of a path in a process's list is its descriptor number: minicom holds ttyACM0
    // as 1, and process 999 holds ttyUSB1 as 0.
    void SetUp() override {
        tree.acmBoard(usbBus + "/1-3", "ttyACM0", "Pico");
        tree.usbSerialAdapter(usbBus + "/1-1", "ttyUSB0", "FT232R USB UART");
        // Fixes the ids that the remedy's udev rule must quote.
        tree.file(usbBus + "/1-1/idVendor", "0403\n");
        tree.file(usbBus + "/1-1/idProduct", "6001\n");
        tree.usbSerialAdapter(usbBus + "/1-2", "ttyUSB1", "CP2102");
        // A skip in SetUp returns from it at once and keeps the test's body from running, so no
        // test sees a half-built tree.
        for (const char *name : {"ttyACM0", "ttyUSB0", "ttyUSB1"})
            if (!tree.terminal(name)) GTEST_SKIP() << "no terminal can be mounted here (not root?)";
        tree.process(4711, "minicom", {"/dev/null", "/dev/ttyACM0"});
        tree.process(812, "ModemManager", {"/dev/null", "/dev/ttyUSB0"});
        // Linux adds " (deleted)" to this link once the running program's file has been removed or
        // replaced, as an upgrade does. The process must still be known as ModemManager.
        tree.rawLink("proc/812/exe", "/usr/sbin/ModemManager (deleted)");
        tree.process(999, "ModemManager", {"/dev/ttyUSB1"});
        // The name alone says ModemManager; the program behind it is another, so no remedy may be
        // offered.
        tree.rawLink("proc/999/exe", "/usr/bin/python3.11");
    }
};

TEST_F(HeldPorts, ModemManagerByItsProgramGetsItsRemedy) {
    Result result = run({"--status"});
    EXPECT_EQ(result.exitCode, 0);
    const std::string remedy =
        "   Remedy = ModemManager probes each new port for a while after it appears: wait for it to let go, or have "
        "it leave this device alone with the udev rule ATTRS{idVendor}==\"0403\", ATTRS{idProduct}==\"6001\", "
        "ENV{ID_MM_DEVICE_IGNORE}=\"1\" in a file of /etc/udev/rules.d (ModemManager 1.12 and later; then sudo "
        "udevadm control --reload-rules, and replug it), or stop it (sudo systemctl stop ModemManager)\n";
    // One block is matched as a whole, up to the empty line after it, which fixes the order of the
    // fields and Remedy as the last.
    EXPECT_NE(result.out.find("   Port = ttyUSB0\n   Name = FT232R USB UART (ttyUSB0)\n   Path = /dev/ttyUSB0\n"
                              "   Desk = FT232R USB UART\n   USB = 1\n   Status = busy\n   Holder = 812 ModemManager\n" +
                              remedy + "\n"),
              std::string::npos)
        << result.out;
    // Only once: the impostor and minicom get none.
    EXPECT_EQ(result.out.find("Remedy"), result.out.rfind("Remedy")) << result.out;
    // The empty line straight after Holder shows that this block ends without a remedy.
    EXPECT_NE(result.out.find("   Holder = 999 ModemManager\n\n"), std::string::npos) << result.out;
}

// Both ttyUSB ports and the board are held, so --verify drops them all and the hint has to tell
// this apart from having no ports.
TEST_F(HeldPorts, VerifyOnATerminalSaysThatPortsAreThereButDidNotOpen) {
    Result result = run({"--verify", "--match", "ttyUSB"}, true);
    EXPECT_EQ(result.exitCode, 1);
    EXPECT_EQ(result.out, "No Ports found!\n");
    EXPECT_EQ(result.err, "vestrel_ports: 2 ports are here but none opened: vestrel_ports --status tells why\n");
    // With --paths standard output stays empty, without the "No Ports found!" line, so a script
    // reads no path from it. The count of one also changes the wording.
    result = run({"--verify", "--paths", "--match", "pico"}, true);
    EXPECT_EQ(result.out, "");
    EXPECT_EQ(result.err, "vestrel_ports: 1 port is here but did not open: vestrel_ports --status tells why\n");
    // Not on a pipe, nor where --status keeps them, nor where no port is there at all.
    EXPECT_EQ(run({"--verify", "--match", "ttyUSB"}).err, "");
    EXPECT_EQ(run({"--verify", "--status", "--match", "ttyUSB"}, true).err, "");
    EXPECT_EQ(run({"--verify", "--match", "nowhere"}, true).err, "");
}

TEST_F(HeldPorts, VerifyOnATerminalSaysNothingMoreWhenAPortOpens) {
    // The only descriptor of process 999. ttyUSB0 and ttyACM0 stay held, so one port that opens is
    // enough to silence the hint.
    std::filesystem::remove(tree.root() + "proc/999/fd/0");  // lets go of ttyUSB1
    Result result = run({"--verify"}, true);
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_NE(result.out.find("   Port = ttyUSB1\n"), std::string::npos) << result.out;
    EXPECT_EQ(result.err, "");
}

// A stable name that is not a file name as shown (bytes that are no UTF-8,
// a control character) is passed over for the next.
TEST(StablePaths, OnlyNamesThatAreFilesAsShown) {
    HostTree tree;
    for (const char *device : {"1-1", "1-2", "1-3", "1-4"})
        tree.usbSerialAdapter(usbBus + "/" + device, std::string("ttyUSB") + device[2], "FT232R USB UART");
    // The bytes ff and fe occur nowhere in UTF-8, so ttyUSB1 has to take its by-path name.
    tree.serialLink("by-id", "usb-FTDI_\xff\xfe-if00-port0", "ttyUSB1");
    tree.serialLink("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0", "ttyUSB1");
    tree.serialLink("by-id", "usb-FTDI_\x1b[2J-if00-port0", "ttyUSB2");
    tree.serialLink("by-path", "pci-0000:00:14.0-usb-0:2:1.0-port0", "ttyUSB2");
    // c3 opens a sequence of two bytes, but a '-' follows it. The search must go on to the next
    // name within by-id, not give up on that directory.
    tree.serialLink("by-id", "usb-A_\xc3-if00-port0", "ttyUSB3");  // sorts first, and is cut
    tree.serialLink("by-id", "usb-B_good-if00-port0", "ttyUSB3");
    // These three bytes are well-formed UTF-8, so being valid is not enough for a name to be
    // given. The port has no other link and falls back to /dev/ttyUSB4.
    tree.serialLink("by-id", "usb-C_\xe2\x80\xae-if00-port0", "ttyUSB4");
    TreePorts host{tree.root()};
    Result result = run({"--paths", "--stable"});
    EXPECT_EQ(result.exitCode, 0);
    EXPECT_EQ(result.out,
              "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0\n"
              "/dev/serial/by-path/pci-0000:00:14.0-usb-0:2:1.0-port0\n"
              "/dev/serial/by-id/usb-B_good-if00-port0\n"
              "/dev/ttyUSB4\n");
}

}  // namespace
