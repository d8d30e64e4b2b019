// SPDX-License-Identifier: MIT
// vestrel_ports over a Linux tree with so many ports that they are read in
// shares on threads, when no thread can be made: the calling thread reads
// them all, and every report is the one the threads give.
#include "ports_command.h"

#include "host_tree.h"
#include "linux_port_source.h"
#include "serial_ports.h"
#include "thread_refusal.h"

#include <gtest/gtest.h>

#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace {

struct Result {
    int exitCode;
    std::string out;
    std::string err;
    bool operator==(const Result &) const = default;
    friend void PrintTo(const Result &result, std::ostream *os) {
        *os << "exit " << result.exitCode << ", out:\n" << result.out.substr(0, 2000) << "\nerr:\n" << result.err;
    }
};

Result run(PortSource &source, std::vector<const char *> args) {
    args.insert(args.begin(), "vestrel_ports");
    StringOutput out, err;
    const int exitCode = runPortsCommand(source, static_cast<int>(args.size()), args.data(), out, err,
                                         TextReport::Utf8, +[] { return false; });
    return {exitCode, out.text, err.text};
}

// FTDI adapters and CDC-ACM boards in turn, each with its identity, its
// interface's name and its stable names; UARTs, a Bluetooth link and
// consoles beside them, which no share reads.
void manyPorts(HostTree &tree, int count) {
    const std::string controller = "sys/devices/pci0000:00/0000:00:14.0";
    for (int i = 0; i < count; ++i) {
        const bool acm = i % 2 == 1;
        const std::string bus = std::to_string(1 + i / 100);
        const std::string dir = controller + "/usb" + bus + "/" + bus + "-" + std::to_string(1 + i % 100);
        const std::string name = (acm ? "ttyACM" : "ttyUSB") + std::to_string(i / 2);
        const std::string number = std::to_string(i), serial = "S" + std::to_string(1000 + i);
        tree.usbDevice(dir, acm ? "2341" : "0403", acm ? "0043" : "6001", acm ? "02" : "00");
        tree.file(dir + "/serial", serial + "\n");
        tree.file(dir + "/manufacturer", "Maker " + number + "\n");
        tree.file(dir + "/product", "Board " + number + "\n");
        const std::string interface = acm ? tree.usbInterface(dir, 0, "02", "02", "01", "cdc_acm")
                                          : tree.usbInterface(dir, 0, "ff", "ff", "ff", "ftdi_sio");
        tree.file(interface + "/interface", "Interface of " + name + "\n");
        if (acm) {
            tree.tty(interface + "/tty/" + name, interface);
        } else {
            tree.device(interface + "/" + name, "usb-serial", "ftdi_sio");
            tree.tty(interface + "/" + name + "/tty/" + name, interface + "/" + name);
        }
        tree.serialLink("by-id", "usb-Maker_" + number + "_" + serial + "-if00", name);
        tree.serialLink("by-path", "pci-0000:00:14.0-usb-" + HostTree::baseName(dir) + ":1.0-port0", name);
    }
    tree.uart("sys/devices/pnp0/00:04", "pnp", "serial", "ttyS0", "4\n");
    tree.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS1", "4\n", 1);
    tree.rfcomm("rfcomm0");
    for (int n = 0; n < 16; ++n) tree.console("tty" + std::to_string(n));
}

TEST(PortsWithoutThreads, EveryReportIsTheOneTheThreadsGive) {
    // The shares are read by up to as many threads as there are processors.
    if (std::thread::hardware_concurrency() < 2) GTEST_SKIP() << "one processor: the ports are read on one thread";
    HostTree tree;
    const int ports = 5 * static_cast<int>(linux_host::portsPerThread) + 3;
    manyPorts(tree, ports);
    linux_host::LinuxPortSource source(tree.root());

    // Each command, and a text of a port its report shows.
    const std::vector<std::pair<std::vector<const char *>, const char *>> commands = {
        {{}, "ttyACM1"},
        {{"--long"}, "Board 3"},
        {{"--json"}, "S1003"},
        {{"--paths"}, "/dev/ttyACM1"},
        {{"--paths", "--stable"}, "/dev/serial/by-id/usb-Maker_3_S1003-if00"},
        {{"--json", "--vid", "2341"}, "Board 3"},
        {{"--long", "--match", "interface of ttyACM1"}, "Board 3"},
        {{"--status", "--json"}, "S1003"}};
    for (const auto &[args, shown] : commands) {
        std::string line;
        for (const char *arg : args) line += std::string(" ") + arg;
        SCOPED_TRACE("vestrel_ports" + line);
        const Result threaded = run(source, args);
        ASSERT_EQ(threaded.exitCode, 0) << threaded.err;
        ASSERT_NE(threaded.out.find(shown), std::string::npos) << threaded.out.substr(0, 400);
        ThreadRefusal refusal;
        const Result alone = run(source, args);
        // A reading that made no thread would show nothing here.
        EXPECT_GT(refusal.refusals(), 0);
        EXPECT_EQ(alone, threaded);
    }
}

// A small tree is read on the calling thread in any case: no thread is asked for.
TEST(PortsWithoutThreads, AFewPortsAskForNoThread) {
    HostTree tree;
    manyPorts(tree, static_cast<int>(linux_host::portsPerThread));
    linux_host::LinuxPortSource source(tree.root());
    ThreadRefusal refusal;
    const Result result = run(source, {"--json"});
    EXPECT_EQ(result.exitCode, 0) << result.err;
    EXPECT_EQ(refusal.refusals(), 0);
}

}  // namespace
