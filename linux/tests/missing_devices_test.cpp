// SPDX-License-Identifier: MIT
// USB devices of synthetic trees that look like serial adapters but have no
// port: one tree for each reason, and the devices never to be reported.
#include "missing_devices.h"
#include "remedies.h"
#include "module_index.h"
#include "host_tree.h"
#include "kernel_modules.h"

#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <sys/wait.h>

#include <gtest/gtest.h>

#include <csignal>
#include <functional>
#include <map>
#include <sstream>

namespace {

const std::string bus = "sys/devices/pci0000:00/0000:00:14.0/usb1";
const std::string ch340 = bus + "/1-1/1-1.2";  // behind a hub at 1-1
const std::string board = bus + "/1-3";
const std::string release = "6.8.0-31-generic";

const std::string ch341Alias = "alias usb:v1A86p7523d*dc*dsc*dp*ic*isc*ip*in* ch341\n";
const std::string cp210xAlias = "alias usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in* cp210x\n";
const std::string acmAlias = "alias usb:v*p*d*dc*dsc*dp*ic02isc02ip01in* cdc_acm\n";
const std::string hidAlias = "alias usb:v*p*d*dc*dsc*dp*ic03isc*ip*in* usbhid\n";

void kernel(HostTree &tree) { tree.file("proc/sys/kernel/osrelease", release + "\n"); }

// The usb-serial drivers' core, which they all depend on, as the kernel has it.
const TestModule usbserial{"kernel/drivers/usb/serial/usbserial.ko", {}, {"tty_register_driver"},
                           {"usb_serial_register_drivers"}};

// The running kernel's release and its module index, made by depmod of
// modules with the aliases of lines as modules.alias writes them ("alias
// PATTERN MODULE"): cdc-acm calls the tty functions itself, usbhid and
// usb-storage and e1000e make no ttys, and every other module is a usb-serial
// driver.
void moduleIndex(HostTree &tree, const std::string &aliases) {
    kernel(tree);
    std::map<std::string, std::vector<std::string>> byModule;
    std::vector<std::string> order;
    std::istringstream lines(aliases);
    for (std::string line; std::getline(lines, line);) {
        std::istringstream words(line);
        std::string alias, pattern, module;
        words >> alias >> pattern >> module;
        if (!byModule.count(module)) order.push_back(module);
        byModule[module].push_back(pattern);
    }
    std::vector<TestModule> modules{usbserial};
    for (const std::string &name : order) {
        if (name == "cdc_acm" || name == "cdc-acm")
            modules.push_back({"kernel/drivers/usb/class/cdc-acm.ko", byModule[name], {"tty_register_driver"}, {}});
        else if (name == "usbhid" || name == "e1000e" || name == "usb-storage")
            modules.push_back({"kernel/drivers/other/" + name + ".ko", byModule[name], {}, {}});
        else
            modules.push_back({"kernel/drivers/usb/serial/" + name + ".ko", byModule[name],
                               {"usb_serial_register_drivers"}, {}});
    }
    writeModuleIndex(tree, release, modules);
}

void loadedModules(HostTree &tree, const std::vector<std::string> &modules) {
    std::string text;
    for (const std::string &module : modules) text += module + " 24576 0 - Live 0x0000000000000000\n";
    tree.file("proc/modules", text);
}

// A CH340 whose one interface is bound to driver, or to none.
void ch340Adapter(HostTree &tree, const std::string &driver = "", int devnum = 5) {
    tree.usbDevice(ch340, "1a86", "7523", "ff", devnum);
    tree.file(ch340 + "/product", "USB Serial\n");
    tree.usbInterface(ch340, 0, "ff", "01", "02", driver);
}

// An FTDI adapter at dir with its ttyUSB0.
void ftdiWithPort(HostTree &tree, const std::string &dir) {
    tree.usbDevice(dir, "0403", "6001");
    const std::string interface = tree.usbInterface(dir, 0, "ff", "ff", "ff", "ftdi_sio");
    tree.device(interface + "/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.tty(interface + "/ttyUSB0/tty/ttyUSB0", interface + "/ttyUSB0");
}

// dev/bus/usb/001/<devnum> as a character device; false where this process
// may not make device nodes.
bool usbNode(HostTree &tree, int devnum) {
    char name[32];
    std::snprintf(name, sizeof name, "dev/bus/usb/001/%03d", devnum);
    tree.directory("dev/bus/usb/001");
    return mknod((tree.root() + name).c_str(), S_IFCHR | 0664, makedev(189, devnum - 1)) == 0;
}

std::vector<MissingDevice> missingIn(const HostTree &tree) {
    linux_host::RootFolder root(tree.root());
    MissingSearch search = linux_host::findMissingDevices(root);
    EXPECT_FALSE(search.failure) << *search.failure;
    return search.devices;
}

struct Expected {
    std::string location;
    MissingReason reason;
    std::optional<std::string> driver;
    std::optional<int32_t> interfaceNumber;
    std::vector<std::string> remedySays;  // words the remedy holds
};

void expectFound(const std::vector<MissingDevice> &found, const Expected &expected) {
    ASSERT_EQ(found.size(), 1u);
    const MissingDevice &device = found.front();
    EXPECT_EQ(device.location, expected.location);
    EXPECT_EQ(missingReasonName(device.reason), std::string(missingReasonName(expected.reason)));
    EXPECT_EQ(device.driver, expected.driver);
    EXPECT_EQ(device.interfaceNumber, expected.interfaceNumber);
    EXPECT_EQ(device.problemCode, std::nullopt);
    EXPECT_EQ(missingDeviceRemedy(device).find('\n'), std::string::npos) << "one line: " << missingDeviceRemedy(device);
    for (const std::string &words : expected.remedySays)
        EXPECT_NE(missingDeviceRemedy(device).find(words), std::string::npos) << missingDeviceRemedy(device) << "\n  lacks: " << words;
}

struct ReasonCase {
    const char *name;
    std::function<void(HostTree &)> build;
    Expected expected;
};

const ReasonCase reasonCases[] = {
    // brltty may run, but nothing tells that it holds this one.
    {"claimed by a program not seen, brltty running",
     [](HostTree &t) {
         ch340Adapter(t, "usbfs");
         t.file("dev/bus/usb/001/005", "");
         t.file("proc/1021/comm", "brltty\n");
         t.rawLink("proc/1021/exe", "/usr/bin/brltty");
         moduleIndex(t, ch341Alias);
     },
     {"1-1.2", MissingReason::Claimed, "usbfs", 0, {"a program holds it through /dev/bus/usb/001/005", "fuser"}}},
    {"claimed by a program not seen",
     [](HostTree &t) {
         ch340Adapter(t, "usbfs");
         t.file("proc/1021/comm", "bash\n");
     },
     {"1-1.2", MissingReason::Claimed, "usbfs", 0, {"/dev/bus/usb/001/005", "fuser"}}},
    {"bound to another driver",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-4", "0403", "6010", "00");
         t.usbInterface(bus + "/1-4", 0, "ff", "ff", "ff", "jtag_probe");
         t.usbInterface(bus + "/1-4", 1, "ff", "ff", "ff", "jtag_probe");
         moduleIndex(t, "alias usb:v0403p6010d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n");
     },
     {"1-4", MissingReason::OtherDriver, "jtag_probe", 0,
      {"echo 1-4:1.0 | sudo tee /sys/bus/usb/drivers/jtag_probe/unbind", "/sys/bus/usb/drivers/ftdi_sio/bind"}}},
    {"bound to a driver whose name is no line of text",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-4", "0403", "6001", "00");
         t.usbInterface(bus + "/1-4", 0, "ff", "ff", "ff", "bad\ndriver\xff");
     },
     {"1-4", MissingReason::OtherDriver, "bad\ndriver\xEF\xBF\xBD", 0, {"unbind it from bad?driver\xEF\xBF\xBD: "}}},
    {"bound to its serial driver, which made no port",
     [](HostTree &t) { ch340Adapter(t, "ch341"); },
     {"1-1.2", MissingReason::OtherDriver, "ch341", 0, {"replug"}}},
    {"its driver loaded, as proc/modules tells",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "10c4", "ea60");
         t.usbInterface(bus + "/1-2", 0, "ff", "00", "00");
         moduleIndex(t, cp210xAlias);
         loadedModules(t, {"usbserial", "cp210x"});
     },
     {"1-2", MissingReason::NotBound, "cp210x", 0,
      {"replug", "echo 1-2:1.0 | sudo tee /sys/bus/usb/drivers/cp210x/bind"}}},
    {"its driver loaded, as sys/module tells",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "10c4", "ea60");
         t.usbInterface(bus + "/1-2", 0, "ff", "00", "00");
         moduleIndex(t, cp210xAlias);
         t.directory("sys/module/cp210x");
     },
     {"1-2", MissingReason::NotBound, "cp210x", 0, {"replug"}}},
    {"its driver built in, without an index",
     [](HostTree &t) {
         ch340Adapter(t);
         kernel(t);
         t.directory("sys/bus/usb/drivers/ch341");
     },
     {"1-1.2", MissingReason::NotBound, "ch341", 0, {"replug"}}},
    {"its module not loaded",
     [](HostTree &t) {
         ch340Adapter(t);
         moduleIndex(t, hidAlias + ch341Alias);
         loadedModules(t, {"usbhid", "usbserial"});
     },
     {"1-1.2", MissingReason::ModuleNotLoaded, "ch341", 0, {"sudo modprobe ch341"}}},
    {"a module the index alone knows for it",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "2341", "0043", "02");
         t.usbInterface(bus + "/1-5", 0, "ff", "00", "00");
         moduleIndex(t, "alias usb:v2341p00[0-4][0-9]d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n");
     },
     {"1-5", MissingReason::ModuleNotLoaded, "ftdi_sio", 0, {"sudo modprobe ftdi_sio"}}},
    {"a module that depends on usbserial",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "3923", "7a0b");
         t.usbInterface(bus + "/1-5", 0, "ff", "00", "00");
         moduleIndex(t, "alias usb:v3923p7A0Bd*dc*dsc*dp*ic*isc*ip*in* vendor-uart\n");
     },
     {"1-5", MissingReason::ModuleNotLoaded, "vendor_uart", 0, {"sudo modprobe vendor_uart"}}},
    // hso makes its ttyHS ports itself, from drivers/net/usb.
    {"a module that registers ttys itself",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "0af0", "6971");
         t.usbInterface(bus + "/1-5", 0, "ff", "ff", "ff");
         kernel(t);
         writeModuleIndex(t, release,
                          {{"kernel/drivers/net/usb/hso.ko", {"usb:v0AF0p6971d*dc*dsc*dp*icFFiscFFipFFin*"},
                            {"__tty_alloc_driver", "tty_register_driver"}}});
     },
     {"1-5", MissingReason::ModuleNotLoaded, "hso", 0, {"sudo modprobe hso"}}},
    // dkms puts a vendor's own driver in updates/, which depmod ranks first.
    {"an out-of-tree module",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "1a86", "55d8");
         t.usbInterface(bus + "/1-5", 0, "ff", "00", "00");
         kernel(t);
         writeModuleIndex(t, release,
                          {usbserial,
                           {"updates/dkms/ch9344.ko", {"usb:v1A86p55D8d*dc*dsc*dp*ic*isc*ip*in*"},
                            {"usb_serial_register_drivers"}}});
     },
     {"1-5", MissingReason::ModuleNotLoaded, "ch9344", 0, {"sudo modprobe ch9344"}}},
    // A driver that makes no tty is no serial driver, whatever its aliases.
    {"a module whose aliases match but that makes no tty",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "0403", "6001");
         t.usbInterface(bus + "/1-5", 0, "ff", "ff", "ff");
         kernel(t);
         writeModuleIndex(t, release,
                          {{"kernel/drivers/usb/misc/ftdi_elan.ko", {"usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in*"},
                            {"usb_register_driver"}}});
     },
     {"1-5", MissingReason::NoDriver, "ftdi_sio", 0, {"use a kernel whose ftdi_sio knows it"}}},
    {"a built-in driver, not bound",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "10c4", "ea60");
         t.usbInterface(bus + "/1-2", 0, "ff", "00", "00");
         kernel(t);
         writeModuleIndex(t, release, {usbserial},
                          {{"kernel/drivers/usb/serial/cp210x.ko", {"usb:v10C4pEA60d*dc*dsc*dp*ic*isc*ip*in*"}}});
     },
     {"1-2", MissingReason::NotBound, "cp210x", 0, {"replug"}}},
    // A chip maker's driver is given the ids it does not know through new_id.
    {"a chip maker's custom product id",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "0403", "abcd");
         t.usbInterface(bus + "/1-5", 0, "ff", "ff", "ff");
         moduleIndex(t, hidAlias + "alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n");
     },
     {"1-5", MissingReason::NoDriver, "ftdi_sio", 0,
      {"sudo modprobe ftdi_sio && echo 0403 abcd | sudo tee /sys/bus/usb-serial/drivers/ftdi_sio/new_id",
       "/etc/udev/rules.d/", "ATTR{idVendor}==\"0403\", ATTR{idProduct}==\"abcd\""}}},
    {"a custom product id of WCH, whose driver is ch341-uart on usb-serial",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-5", "1a86", "e0e0");
         t.usbInterface(bus + "/1-5", 0, "ff", "01", "02");
         moduleIndex(t, ch341Alias);
     },
     {"1-5", MissingReason::NoDriver, "ch341", 0,
      {"echo 1a86 e0e0 | sudo tee /sys/bus/usb-serial/drivers/ch341-uart/new_id"}}},
    // Its interfaces are being listed: the index knows its driver by its ids.
    {"a chip whose interfaces are not listed yet",
     [](HostTree &t) {
         t.usbDevice(ch340, "1a86", "7523", "ff");
         moduleIndex(t, ch341Alias);
     },
     {"1-1.2", MissingReason::ModuleNotLoaded, "ch341", std::nullopt, {"sudo modprobe ch341"}}},
    {"a CH343 whose interfaces are not listed yet",
     [](HostTree &t) {
         t.usbDevice(board, "1a86", "55d3", "02");
         moduleIndex(t, acmAlias);
         loadedModules(t, {"cdc_acm"});
     },
     {"1-3", MissingReason::NotBound, "cdc_acm", std::nullopt, {"replug"}}},
    // cdc_acm's aliases ask for an ACM interface, which it does not list yet.
    {"a CH343 whose interfaces are not listed yet, its driver not loaded",
     [](HostTree &t) {
         t.usbDevice(board, "1a86", "55d3", "02");
         moduleIndex(t, ch341Alias + acmAlias);
     },
     {"1-3", MissingReason::ModuleNotLoaded, "cdc_acm", std::nullopt, {"sudo modprobe cdc_acm"}}},
    {"a CH343 without tty, its driver not loaded",
     [](HostTree &t) {
         t.usbDevice(board, "1a86", "55d3", "02");
         t.usbInterface(board, 0, "02", "02", "01");
         t.usbInterface(board, 1, "0a", "00", "00");
         moduleIndex(t, ch341Alias + acmAlias);
     },
     {"1-3", MissingReason::ModuleNotLoaded, "cdc_acm", 0, {"sudo modprobe cdc_acm"}}},
    // README's own example: a serial chip that usbhid took.
    {"a serial chip whose every interface a class driver holds",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "10c4", "ea60");
         const std::string interface = t.usbInterface(bus + "/1-2", 0, "ff", "00", "00", "usbhid");
         t.directory(interface + "/0003:10C4:EA60.0001");
         t.link("sys/bus/hid/devices/0003:10C4:EA60.0001", interface + "/0003:10C4:EA60.0001");
         moduleIndex(t, cp210xAlias + hidAlias);
     },
     {"1-2", MissingReason::OtherDriver, "usbhid", 0,
      {"echo 1-2:1.0 | sudo tee /sys/bus/usb/drivers/usbhid/unbind", "/sys/bus/usb/drivers/cp210x/bind"}}},
    {"a serial chip that usb-storage holds",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "067b", "2303");
         t.usbInterface(bus + "/1-2", 0, "ff", "00", "00", "usb-storage");
         t.usbInterface(bus + "/1-2", 1, "08", "06", "50", "usb-storage");
     },
     {"1-2", MissingReason::OtherDriver, "usb-storage", 0,
      {"echo 1-2:1.0 | sudo tee /sys/bus/usb/drivers/usb-storage/unbind", "/sys/bus/usb/drivers/pl2303/bind"}}},
    {"no driver in the index",
     [](HostTree &t) {
         ch340Adapter(t);
         moduleIndex(t, hidAlias + cp210xAlias);
     },
     {"1-1.2", MissingReason::NoDriver, "ch341", 0, {"ch341"}}},
    {"not authorized",
     [](HostTree &t) {
         t.usbDevice(ch340, "1a86", "7523", "ff");
         t.file(ch340 + "/authorized", "0\n");
         moduleIndex(t, ch341Alias);
     },
     {"1-1.2", MissingReason::NotAuthorized, "ch341", std::nullopt,
      {"echo 1 | sudo tee /sys/bus/usb/devices/1-1.2/authorized"}}},
    {"not configured",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-2", "10c4", "ea60");
         t.file(bus + "/1-2/bConfigurationValue", "\n");
         moduleIndex(t, cp210xAlias);
     },
     {"1-2", MissingReason::NotConfigured, "cp210x", std::nullopt,
      {"power", "/sys/bus/usb/devices/1-2/bConfigurationValue"}}},
    {"not configured, a modem its driver knows by its ids",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-6", "12d1", "1001");
         t.file(bus + "/1-6/bConfigurationValue", "\n");
         moduleIndex(t, "alias usb:v12D1p1001d*dc*dsc*dp*ic*isc*ip*in* option\n");
     },
     {"1-6", MissingReason::NotConfigured, "option", std::nullopt, {"power"}}},
    // The device's every field counts where it has no interface to tell.
    {"not configured, a modem its driver knows by its device class and protocol",
     [](HostTree &t) {
         t.usbDevice(bus + "/1-6", "1e0e", "9001", "ff");
         t.file(bus + "/1-6/bDeviceSubClass", "02\n");
         t.file(bus + "/1-6/bDeviceProtocol", "01\n");
         t.file(bus + "/1-6/bConfigurationValue", "\n");
         moduleIndex(t, "alias usb:v1E0Ep*d0264dcFFdsc02dp01ic*isc*ip*in* option\n");
     },
     {"1-6", MissingReason::NotConfigured, "option", std::nullopt, {"power"}}},
    {"no index and not loaded",
     [](HostTree &t) {
         ch340Adapter(t);
         kernel(t);
         loadedModules(t, {"usbhid"});
     },
     {"1-1.2", MissingReason::Unknown, "ch341", 0, {"lib/modules/" + release, "sudo modprobe ch341"}}},
    {"no release, so no index",
     [](HostTree &t) { ch340Adapter(t); },
     {"1-1.2", MissingReason::Unknown, "ch341", 0, {}}},
    {"a CDC-ACM board without tty, its module not loaded",
     [](HostTree &t) {
         t.usbDevice(board, "2e8a", "000a", "ef");
         t.usbInterface(board, 0, "02", "02", "01");
         t.usbInterface(board, 1, "0a", "00", "00");
         moduleIndex(t, acmAlias);
     },
     {"1-3", MissingReason::ModuleNotLoaded, "cdc_acm", 0, {"sudo modprobe cdc_acm"}}},
    {"a CDC-ACM board without tty, no index",
     [](HostTree &t) {
         t.usbDevice(board, "2e8a", "000a", "ef");
         t.usbInterface(board, 0, "0a", "00", "00");
         t.usbInterface(board, 2, "02", "02", "01");
     },
     {"1-3", MissingReason::Unknown, "cdc_acm", 2, {"cdc_acm"}}},
    {"a composite board, its HID interface bound, its CDC-ACM one not",
     [](HostTree &t) {
         t.usbDevice(board, "2341", "8036", "ef");
         t.usbInterface(board, 0, "02", "02", "01");
         t.usbInterface(board, 1, "0a", "00", "00");
         t.usbInterface(board, 2, "03", "00", "00", "usbhid");
         loadedModules(t, {"usbhid", "cdc_acm"});
     },
     {"1-3", MissingReason::NotBound, "cdc_acm", 0, {"echo 1-3:1.0 | sudo tee /sys/bus/usb/drivers/cdc_acm/bind"}}},
    {"a CDC-ACM board whose modalias does not read",
     [](HostTree &t) {
         t.usbDevice(board, "2e8a", "000a", "ef");
         std::filesystem::remove(t.root() + t.usbInterface(board, 1, "02", "02", "01") + "/modalias");
         loadedModules(t, {"cdc_acm"});
     },
     {"1-3", MissingReason::NotBound, "cdc_acm", 1, {"replug"}}},
};

void PrintTo(const ReasonCase &reasonCase, std::ostream *out) { *out << reasonCase.name; }

class HostMissingReasons : public ::testing::TestWithParam<ReasonCase> {};

TEST_P(HostMissingReasons, AreTold) {
    HostTree tree;
    GetParam().build(tree);
    expectFound(missingIn(tree), GetParam().expected);
}

INSTANTIATE_TEST_SUITE_P(EachTree, HostMissingReasons, ::testing::ValuesIn(reasonCases),
                         [](const ::testing::TestParamInfo<ReasonCase> &info) {
                             std::string name;
                             for (const char *c = info.param.name; *c; ++c)
                                 name += std::isalnum(static_cast<unsigned char>(*c)) ? *c : '_';
                             return name;
                         });

// brltty takes a CH340 for a braille display and claims it through usbfs.
TEST(HostMissingDevices, ACh340ClaimedByBrlttyNamesItAndHowToBeRidOfIt) {
    HostTree tree;
    ch340Adapter(tree, "usbfs", 5);
    moduleIndex(tree, ch341Alias);
    if (!usbNode(tree, 5)) GTEST_SKIP() << "no device node can be made here (not root?)";
    tree.process(812, "brltty", {"/dev/null", "/dev/bus/usb/001/005"});
    tree.rawLink("proc/812/exe", "/usr/bin/brltty");
    tree.process(900, "bash", {"/dev/null"});

    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_NO_FATAL_FAILURE(expectFound(
        found, {"1-1.2", MissingReason::Claimed, "usbfs", 0,
                {"sudo apt remove brltty", "sudo systemctl mask brltty-udev.service"}}));
    EXPECT_EQ(found.front().holders, (std::vector<PortHolder>{{812, "brltty"}}));
    EXPECT_EQ(found.front().vendorId, 0x1a86);
    EXPECT_EQ(found.front().productId, 0x7523);
    EXPECT_EQ(found.front().product, "USB Serial");
}

TEST(HostMissingDevices, AClaimOfAnotherProgramNamesIt) {
    HostTree tree;
    ch340Adapter(tree, "usbfs", 7);
    if (!usbNode(tree, 7) || !usbNode(tree, 5)) GTEST_SKIP() << "no device node can be made here (not root?)";
    tree.process(4711, "openocd", {"/dev/bus/usb/001/007"});
    tree.process(4712, "brltty", {"/dev/bus/usb/001/005"});  // another device's
    tree.rawLink("proc/4712/exe", "/usr/bin/brltty");

    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_NO_FATAL_FAILURE(
        expectFound(found, {"1-1.2", MissingReason::Claimed, "usbfs", 0,
                            {"close openocd (pid 4711)", "/dev/bus/usb/001/007"}}));
    EXPECT_EQ(found.front().holders, (std::vector<PortHolder>{{4711, "openocd"}}));
    EXPECT_EQ(missingDeviceRemedy(found.front()).find("brltty"), std::string::npos) << missingDeviceRemedy(found.front());
}

// A claim counts before a driver, and a driver before none.
TEST(HostMissingDevices, AClaimIsToldBeforeAnotherDriverAndAnotherDriverBeforeNone) {
    HostTree tree;
    tree.usbDevice(bus + "/1-4", "0403", "6011");
    tree.usbInterface(bus + "/1-4", 0, "ff", "ff", "ff");
    tree.usbInterface(bus + "/1-4", 1, "ff", "ff", "ff", "jtag_probe");
    tree.usbInterface(bus + "/1-4", 2, "ff", "ff", "ff", "usbfs");
    moduleIndex(tree, "");
    expectFound(missingIn(tree), {"1-4", MissingReason::Claimed, "usbfs", 2, {}});
    std::filesystem::remove(tree.root() + bus + "/1-4/1-4:1.2/driver");
    expectFound(missingIn(tree), {"1-4", MissingReason::OtherDriver, "jtag_probe", 1, {}});
    std::filesystem::remove(tree.root() + bus + "/1-4/1-4:1.1/driver");
    expectFound(missingIn(tree), {"1-4", MissingReason::NoDriver, "ftdi_sio", 0, {}});
}

TEST(HostMissingDevices, NotAuthorizedIsToldBeforeNotConfigured) {
    HostTree tree;
    tree.usbDevice(bus + "/1-2", "10c4", "ea60");
    tree.file(bus + "/1-2/authorized", "0\n");
    tree.file(bus + "/1-2/bConfigurationValue", "\n");
    expectFound(missingIn(tree), {"1-2", MissingReason::NotAuthorized, "cp210x", std::nullopt, {}});
}

// A non-serial interface's claim is no serial device's.
TEST(HostMissingDevices, AClaimOfAnInterfaceThatIsNoSerialOneIsNotTheReason) {
    HostTree tree;
    tree.usbDevice(board, "2e8a", "000a", "ef");
    tree.usbInterface(board, 0, "02", "02", "01");
    tree.usbInterface(board, 1, "0a", "00", "00");
    tree.usbInterface(board, 2, "ff", "00", "00", "usbfs");
    moduleIndex(tree, acmAlias);
    loadedModules(tree, {"cdc_acm"});
    expectFound(missingIn(tree), {"1-3", MissingReason::NotBound, "cdc_acm", 0, {}});
    // One the index gives a serial driver is, beside the ACM one too.
    moduleIndex(tree, acmAlias + "alias usb:v2E8Ap000Ad*dc*dsc*dp*icFFisc*ip*in* pico_uart\n");
    expectFound(missingIn(tree), {"1-3", MissingReason::Claimed, "usbfs", 2, {}});
}

TEST(HostMissingDevices, AMouseAndAHubAreNeverReported) {
    HostTree tree;
    tree.usbDevice(bus + "/1-1", "1a86", "8091", "09");  // a hub of a serial chip's maker
    tree.usbInterface(bus + "/1-1", 0, "09", "00", "00", "hub");
    tree.usbDevice(bus + "/1-7", "1a86", "e2e3", "09");  // one not configured, without interfaces
    tree.file(bus + "/1-7/bConfigurationValue", "\n");
    tree.usbDevice(bus + "/1-9", "1a86", "e2e5");  // one its driver has not taken yet
    tree.usbInterface(bus + "/1-9", 0, "09", "00", "00");
    tree.usbDevice(bus + "/1-1/1-1.4", "046d", "c077");
    tree.usbInterface(bus + "/1-1/1-1.4", 0, "03", "01", "02", "usbhid");
    tree.usbDevice(bus + "/1-1/1-1.5", "046d", "c31c");  // a keyboard no driver took
    tree.usbInterface(bus + "/1-1/1-1.5", 0, "03", "01", "01");
    // A driver for everything of that maker, as some match a vendor's all.
    moduleIndex(tree, hidAlias + "alias usb:v1A86p*d*dc*dsc*dp*ic*isc*ip*in* ch341\n");
    EXPECT_TRUE(missingIn(tree).empty());

    tree.usbDevice(bus + "/1-8", "1a86", "e2e4");  // the same maker, no hub: it is one
    tree.usbInterface(bus + "/1-8", 0, "ff", "00", "00");
    expectFound(missingIn(tree), {"1-8", MissingReason::ModuleNotLoaded, "ch341", 0, {}});
}

// As usbhid takes only HID interfaces, an interface it holds is no port's,
// whether its folder lists the interface or only the interface's link tells.
TEST(HostMissingDevices, AnInterfaceAClassDriverHoldsIsNoPorts) {
    HostTree tree;
    const std::string gadget = bus + "/1-2";
    tree.usbDevice(gadget, "2341", "8036");
    tree.usbInterface(gadget, 0, "03", "00", "00", "usbhid");
    EXPECT_TRUE(missingIn(tree).empty());
    std::filesystem::remove(tree.root() + "sys/bus/usb/drivers/usbhid/1-2:1.0");
    EXPECT_TRUE(missingIn(tree).empty());

    tree.usbInterface(gadget, 1, "02", "02", "01");  // beside it, one that is
    expectFound(missingIn(tree), {"1-2", MissingReason::Unknown, "cdc_acm", 1, {}});
}

// The drivers' folders are read for all interfaces at once, and what they
// list is not read again: here the interface's own link is gone.
TEST(HostMissingDevices, WhatAClassDriversFolderListsIsNotReadAgain) {
    HostTree tree;
    const std::string gadget = bus + "/1-2";
    tree.usbDevice(gadget, "2341", "8036");
    tree.usbInterface(gadget, 0, "ff", "00", "00", "usbhid");
    std::filesystem::remove(tree.root() + gadget + "/1-2:1.0/driver");
    EXPECT_TRUE(missingIn(tree).empty());
}

TEST(HostMissingDevices, AnAdapterWhosePortIsThereIsNotReported) {
    HostTree tree;
    const std::string ftdi = bus + "/1-2";
    tree.usbDevice(ftdi, "0403", "6001");
    const std::string interface = tree.usbInterface(ftdi, 0, "ff", "ff", "ff", "ftdi_sio");
    tree.device(interface + "/ttyUSB0", "usb-serial", "ftdi_sio");
    tree.tty(interface + "/ttyUSB0/tty/ttyUSB0", interface + "/ttyUSB0");
    tree.usbDevice(board, "2e8a", "000a", "ef");
    const std::string acm = tree.usbInterface(board, 0, "02", "02", "01", "cdc_acm");
    tree.usbInterface(board, 1, "0a", "00", "00", "cdc_acm");
    tree.tty(acm + "/tty/ttyACM0", acm);
    moduleIndex(tree, acmAlias);
    EXPECT_TRUE(missingIn(tree).empty());

    std::filesystem::remove_all(tree.root() + interface + "/ttyUSB0/tty");  // the port device without its tty
    expectFound(missingIn(tree), {"1-2", MissingReason::OtherDriver, "ftdi_sio", 0, {}});
}

// A dual adapter whose other interface is a port still has its ports.
TEST(HostMissingDevices, ADeviceWithAPortOnAnyInterfaceIsNotReported) {
    HostTree tree;
    const std::string dual = bus + "/1-2";
    tree.usbDevice(dual, "0403", "6010");
    tree.usbInterface(dual, 0, "ff", "ff", "ff", "usbfs");
    const std::string second = tree.usbInterface(dual, 1, "ff", "ff", "ff", "ftdi_sio");
    tree.device(second + "/ttyUSB1", "usb-serial", "ftdi_sio");
    tree.tty(second + "/ttyUSB1/tty/ttyUSB1", second + "/ttyUSB1");
    EXPECT_TRUE(missingIn(tree).empty());
}

TEST(HostMissingDevices, ACdcAcmBoardWithoutTtyIsReportedWithItsTexts) {
    HostTree tree;
    tree.usbDevice(board, "2e8a", "000a", "ef");
    tree.file(board + "/manufacturer", "Raspberry Pi\n");
    tree.file(board + "/product", "Pico\n");
    tree.file(board + "/serial", "E66138935F4B8A2C\n");
    tree.usbInterface(board, 0, "02", "02", "01");
    tree.usbInterface(board, 1, "0a", "00", "00");
    loadedModules(tree, {"cdc_acm"});

    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_NO_FATAL_FAILURE(expectFound(found, {"1-3", MissingReason::NotBound, "cdc_acm", 0, {}}));
    EXPECT_EQ(found.front().vendorId, 0x2e8a);
    EXPECT_EQ(found.front().productId, 0x000a);
    EXPECT_EQ(found.front().manufacturer, "Raspberry Pi");
    EXPECT_EQ(found.front().product, "Pico");
    EXPECT_EQ(found.front().serialNumber, "E66138935F4B8A2C");
    EXPECT_TRUE(found.front().holders.empty());
}

TEST(HostMissingDevices, TextsAreValidUtf8CutBetweenCharacters) {
    HostTree tree;
    ch340Adapter(tree);
    std::string long_;
    for (int i = 0; i < 100; ++i) long_ += "シ";  // three bytes each: 255 would cut none
    tree.file(ch340 + "/product", long_ + "\n");
    tree.file(ch340 + "/manufacturer", "wch\xff.cn\n");
    tree.file(ch340 + "/serial", std::string(300, 'A') + "\n");

    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    ASSERT_TRUE(found.front().product);
    EXPECT_EQ(*found.front().product, long_.substr(0, 255));
    EXPECT_EQ(found.front().manufacturer, "wch\xEF\xBF\xBD.cn");
    EXPECT_EQ(found.front().serialNumber, std::string(255, 'A'));

    tree.file(ch340 + "/product", "A" + long_ + "\n");  // now 255 falls inside a character
    found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().product, "A" + long_.substr(0, 252));
}

TEST(HostMissingDevices, IdsAreExactlyFourHexDigits) {
    HostTree tree;
    ch340Adapter(tree);
    tree.file(ch340 + "/idVendor", "1a86x\n");
    tree.file(ch340 + "/idProduct", "7523\n");
    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().vendorId, std::nullopt);
    EXPECT_EQ(found.front().productId, 0x7523);
    tree.file(ch340 + "/idProduct", "523\n");
    found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().productId, std::nullopt);
}

TEST(HostMissingDevices, AreInNaturalOrderOfTheirPlaces) {
    HostTree tree;
    for (const std::string place : {"2-1", "1-10", "1-2", "1-2.10", "1-2.9"}) {
        const std::string dir = bus + "/" + place;
        tree.usbDevice(dir, "067b", "23a3");
        tree.usbInterface(dir, 0, "ff", "00", "00");
    }
    std::vector<std::string> places;
    for (const MissingDevice &device : missingIn(tree)) places.push_back(device.location.value_or(""));
    EXPECT_EQ(places, (std::vector<std::string>{"1-2", "1-2.9", "1-2.10", "1-10", "2-1"}));
}

TEST(HostMissingDevices, NoUsbInSysfsIsNothingFound) {
    HostTree tree;
    moduleIndex(tree, ch341Alias);
    EXPECT_TRUE(missingIn(tree).empty());
    tree.directory("sys/bus/usb/devices");
    EXPECT_TRUE(missingIn(tree).empty());
}

// Unlike a tree without USB, one that cannot be read is no answer at all.
TEST(HostMissingDevices, ATreeThatCannotBeReadIsAFailure) {
    const struct {
        const char *name;
        std::function<void(HostTree &)> make;
        std::string failure;
    } cases[] = {
        {"no device tree", [](HostTree &tree) { std::filesystem::remove_all(tree.root() + "sys"); },
         "/sys/class/tty: No such file or directory"},
        {"a devices folder that is a file",
         [](HostTree &tree) { tree.file("sys/bus/usb/devices", ""); },
         "/sys/bus/usb/devices: Not a directory"},
    };
    for (const auto &c : cases) {
        HostTree tree;
        c.make(tree);
        linux_host::RootFolder root(tree.root());
        MissingSearch search = linux_host::findMissingDevices(root);
        EXPECT_EQ(search.failure, c.failure) << c.name;
        EXPECT_TRUE(search.devices.empty()) << c.name;
    }
}

TEST(HostMissingDevices, AThousandDevicesNoneSerialAreNothingFound) {
    HostTree tree;
    for (int i = 1; i <= 1000; ++i) {
        const std::string mouse = bus + "/1-" + std::to_string(i);
        tree.usbDevice(mouse, "046d", "c077");
        tree.usbInterface(mouse, 0, "03", "01", "02", i % 2 ? "usbhid" : "");
    }
    moduleIndex(tree, hidAlias + ch341Alias + acmAlias);
    EXPECT_TRUE(missingIn(tree).empty());

    ch340Adapter(tree);  // one among them that is
    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().location, "1-1.2");
}

// One line a device, of what the search found, or its failure.
std::string searchText(const MissingSearch &search) {
    if (search.failure) return "failed";
    std::string text;
    for (const MissingDevice &device : search.devices)
        text += device.location.value_or("?") + " " + missingReasonName(device.reason) + " " +
                device.driver.value_or("-") + " " + missingDeviceRemedy(device) + "\n";
    return text;
}

// A process whose files cannot be read leaves the holders of a claim untold:
// that is no claim without holders.
TEST(HostMissingDevices, HoldersThatCannotBeReadFailTheSearch) {
    HostTree tree;
    ch340Adapter(tree, "usbfs", 5);
    if (!usbNode(tree, 5)) GTEST_SKIP() << "no device node can be made here (not root?)";
    tree.file("proc/812/comm", "openocd\n");
    tree.rawLink("proc/812/fd", "fd");  // a link to itself, which no open gets past
    linux_host::RootFolder root(tree.root());
    MissingSearch search = linux_host::findMissingDevices(root);
    EXPECT_EQ(search.failure, "proc: Too many levels of symbolic links");
    EXPECT_TRUE(search.devices.empty());
}

// The search of the tree in a child process, as searchText tells it, or
// "timed out" where it does not end within a few seconds.
std::string searchInChild(const HostTree &tree) {
    int channel[2];
    if (pipe(channel) != 0) return "no pipe";
    pid_t child = fork();
    if (child < 0) return "no child";
    if (child == 0) {
        close(channel[0]);
        alarm(10);
        const std::string text = searchText(linux_host::findMissingDevices(linux_host::RootFolder(tree.root())));
        _exit(write(channel[1], text.data(), text.size()) == static_cast<ssize_t>(text.size()) ? 0 : 2);
    }
    close(channel[1]);
    std::string text;
    char buffer[4096];
    for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
    close(channel[0]);
    int status = 0;
    waitpid(child, &status, 0);
    if (WIFSIGNALED(status) && WTERMSIG(status) == SIGALRM) return "timed out";
    return text;
}

// The index's first serial driver for a modalias, in its own order, whether
// it names the vendor or not; other modules do not count.
TEST(ModuleIndex, GivesTheFirstSerialDriverThatMatches) {
    HostTree tree;
    moduleIndex(tree, "alias usb:v*p*d*dc*dsc*dp*icFFisc01ip*in* option\n"
                      "alias usb:v0403p6001d*dc*dsc*dp*ic*isc*ip*in* usbhid\n"
                      "alias usb:v0403p60[01]?d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n"
                      "alias pci:v00008086d*sv*sd*bc*sc*i* e1000e\n"
                      "alias usb:v*p*d*dc*dsc*dp*ic*isc*ip*in* cdc-acm\n");
    linux_host::RootFolder root(tree.root());
    linux_host::ModuleIndex index(root);
    EXPECT_TRUE(index.present()) << index.problem();
    EXPECT_EQ(index.lookUp("usb:v0403p6001d0600dc00dsc00dp00icFFiscFFipFFin00").serialModule, "ftdi_sio");
    EXPECT_EQ(index.lookUp("usb:v0403p6001d0600dc00dsc00dp00icFFisc01ipFFin00").serialModule, "option");
    EXPECT_EQ(index.lookUp("usb:v0403p6100d0600dc00dsc00dp00icFFiscFFipFFin00").serialModule, "cdc_acm");
    EXPECT_TRUE(index.lookUp("usb:v0403p6100d0600dc00dsc00dp00icFFiscFFipFFin00").anyModule);
    EXPECT_FALSE(index.lookUp("pci:v00001022d00001480sv00001462sd00007C37bc06sc00i00").anyModule);
    EXPECT_TRUE(index.makesTtys("cdc-acm"));
    EXPECT_TRUE(index.makesTtys("ftdi_sio"));
    EXPECT_FALSE(index.makesTtys("usbhid"));
    EXPECT_FALSE(index.makesTtys("no_such_module"));
    EXPECT_TRUE(index.hasModule("usbhid"));
    EXPECT_FALSE(index.hasModule("ch341"));
    EXPECT_FALSE(index.isLoaded("ftdi_sio"));
    EXPECT_EQ(index.failure(), std::nullopt);
}

TEST(ModuleIndex, IsAbsentWithoutItsFiles) {
    HostTree tree;
    kernel(tree);
    tree.file("lib/modules/" + release + "/modules.alias", ch341Alias);  // the text alone is no index
    linux_host::RootFolder root(tree.root());
    linux_host::ModuleIndex index(root);
    EXPECT_EQ(index.release(), release);
    EXPECT_FALSE(index.present());
    EXPECT_NE(index.problem().find("modules.dep.bin"), std::string::npos) << index.problem();
    EXPECT_EQ(index.lookUp("usb:v1A86p7523d0264dcFFdsc00dp00icFFisc01ip02in00").serialModule, std::nullopt);
    EXPECT_EQ(index.failure(), std::nullopt);
}

// An index that cannot be read whole is no index: the reason is unknown,
// never another, and nothing in its place is read on and on or waited for.
TEST(ModuleIndex, ThatCannotBeReadWholeIsNone) {
    const std::string folder = "lib/modules/" + release + "/";
    const struct {
        const char *name;
        std::function<void(HostTree &)> spoil;
        std::string problem;
    } cases[] = {
        {"a folder", [&](HostTree &t) { std::filesystem::remove(t.root() + folder + "modules.alias.bin");
                                        t.directory(folder + "modules.alias.bin"); }, "not a regular file"},
        {"a FIFO", [&](HostTree &t) { std::filesystem::remove(t.root() + folder + "modules.alias.bin");
                                      t.fifo(folder + "modules.alias.bin"); }, "not a regular file"},
        {"a link to /dev/zero", [&](HostTree &t) { std::filesystem::remove(t.root() + folder + "modules.dep.bin");
                                                   t.rawLink(folder + "modules.dep.bin", "/dev/zero"); },
         "not a regular file"},
        {"cut short", [&](HostTree &t) { std::filesystem::resize_file(t.root() + folder + "modules.alias.bin", 6); },
         "cannot be read whole"},
        {"of another format", [&](HostTree &t) { t.file(folder + "modules.symbols.bin", std::string(64, 'x')); },
         "cannot be read whole"},
        {"a release with a NUL in it", [&](HostTree &t) { t.file("proc/sys/kernel/osrelease", release + '\0' + "x\n"); },
         "does not tell"},
        {"a release that is a link",
         [&](HostTree &t) {
             std::filesystem::remove(t.root() + "proc/sys/kernel/osrelease");
             t.rawLink("proc/sys/kernel/osrelease", "/dev/zero");
         },
         "does not tell"},
        {"a release that is a path", [&](HostTree &t) { t.file("proc/sys/kernel/osrelease", "../../etc\n"); },
         "does not tell"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostTree tree;
        ch340Adapter(tree);
        moduleIndex(tree, ch341Alias);
        c.spoil(tree);
        const std::string found = searchInChild(tree);  // a FIFO read would block it
        EXPECT_TRUE(found.starts_with("1-1.2 unknown ch341 ")) << found;
        EXPECT_NE(found.find(c.problem), std::string::npos) << found;
        EXPECT_EQ(std::count(found.begin(), found.end(), '\n'), 1) << found;
    }
}

TEST(ModuleIndex, WithoutLibkmodIsNone) {
    HostTree tree;
    moduleIndex(tree, ch341Alias);
    linux_host::RootFolder root(tree.root());
    linux_host::ModuleIndex index(root, "libkmod-that-is-not-there.so.2");
    EXPECT_FALSE(index.present());
    EXPECT_NE(index.problem().find("libkmod-that-is-not-there.so.2"), std::string::npos) << index.problem();
    EXPECT_EQ(index.failure(), std::nullopt);
}

// Where nothing needs it, the index is not opened: here its release would
// fail the search.
TEST(ModuleIndex, IsNotOpenedWhereNoDeviceNeedsIt) {
    HostTree tree;
    ftdiWithPort(tree, bus + "/1-2");
    tree.usbDevice(board, "2e8a", "000a", "ef");
    const std::string acm = tree.usbInterface(board, 0, "02", "02", "01", "cdc_acm");
    tree.usbInterface(board, 1, "0a", "00", "00", "cdc_acm");
    tree.tty(acm + "/tty/ttyACM0", acm);
    tree.usbDevice(bus + "/1-5", "046d", "c077");
    tree.usbInterface(bus + "/1-5", 0, "03", "01", "02", "usbhid");
    tree.directory("proc/sys/kernel/osrelease");
    EXPECT_TRUE(missingIn(tree).empty());
    tree.usbDevice(bus + "/1-6", "0403", "6001");  // one that needs it
    tree.usbInterface(bus + "/1-6", 0, "ff", "ff", "ff");
    EXPECT_EQ(linux_host::findMissingDevices(linux_host::RootFolder(tree.root())).failure,
              "proc/sys/kernel/osrelease: Is a directory");
}

// brltty is told by the program a holder runs, not by the name it gives itself.
TEST(HostMissingDevices, BrlttyIsToldByItsProgramNotByItsName) {
    const struct {
        const char *program;
        bool brltty;
    } cases[] = {{"/usr/bin/brltty", true}, {"/usr/bin/brltty (deleted)", true}, {"/usr/bin/python3.11", false},
                 {"/home/me/brltty-fake", false}};
    for (const auto &c : cases) {
        SCOPED_TRACE(c.program);
        HostTree tree;
        ch340Adapter(tree, "usbfs", 5);
        if (!usbNode(tree, 5)) GTEST_SKIP() << "no device node can be made here (not root?)";
        tree.process(812, "brltty", {"/dev/bus/usb/001/005"});
        tree.rawLink("proc/812/exe", c.program);
        std::vector<MissingDevice> found = missingIn(tree);
        ASSERT_EQ(found.size(), 1u);
        EXPECT_EQ(missingDeviceRemedy(found.front()).find("sudo apt remove brltty") != std::string::npos, c.brltty)
            << missingDeviceRemedy(found.front());
        if (!c.brltty) {
            EXPECT_NE(missingDeviceRemedy(found.front()).find("close brltty (pid 812)"), std::string::npos);
        }
    }
}

// Whoever else holds the node beside it, brltty is what takes the device.
TEST(HostMissingDevices, BrlttyAmongSeveralHoldersIsNamedInTheRemedy) {
    HostTree tree;
    ch340Adapter(tree, "usbfs", 5);
    if (!usbNode(tree, 5)) GTEST_SKIP() << "no device node can be made here (not root?)";
    tree.process(812, "brltty", {"/dev/bus/usb/001/005"});
    tree.rawLink("proc/812/exe", "/usr/bin/brltty");
    tree.process(4711, "lsusb", {"/dev/bus/usb/001/005"});
    tree.rawLink("proc/4711/exe", "/usr/bin/lsusb");
    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().holders.size(), 2u);
    EXPECT_NE(missingDeviceRemedy(found.front()).find("sudo apt remove brltty"), std::string::npos)
        << missingDeviceRemedy(found.front());
}

// A device with a port can still miss one: the phone of udev's recorded
// tree has an ACM interface of protocol ff that no driver took.
TEST(HostMissingDevices, AnInterfaceNoDriverTookBesideAPortIsReported) {
    HostTree tree;
    const std::string phone = bus + "/1-3";
    tree.usbDevice(phone, "22b8", "2d91", "00");
    const std::string acm = tree.usbInterface(phone, 0, "02", "02", "01", "cdc_acm");
    tree.usbInterface(phone, 1, "0a", "00", "00", "cdc_acm");
    tree.tty(acm + "/tty/ttyACM0", acm);
    tree.usbInterface(phone, 2, "02", "02", "ff");
    tree.usbInterface(phone, 3, "0a", "00", "00");
    tree.usbInterface(phone, 4, "08", "06", "50");  // storage no driver took: no port's
    moduleIndex(tree, acmAlias + "alias usb:v*p*d*dc*dsc*dp*ic02isc02ipFFin* cdc_acm\n" +
                          "alias usb:v*p*d*dc*dsc*dp*ic08isc06ip50in* usb-storage\n");
    loadedModules(tree, {"cdc_acm"});
    expectFound(missingIn(tree), {"1-3:1.2", MissingReason::NotBound, "cdc_acm", 2,
                                  {"echo 1-3:1.2 | sudo tee /sys/bus/usb/drivers/cdc_acm/bind"}});

    std::filesystem::remove_all(tree.root() + acm + "/tty");  // without its port, the device is the one missing
    std::vector<MissingDevice> found = missingIn(tree);
    ASSERT_EQ(found.size(), 1u);
    EXPECT_EQ(found.front().location, "1-3");
}

// A chip maker's device that a non-serial driver's alias matches is that driver's.
TEST(HostMissingDevices, AChipMakersOtherDeviceIsNotReported) {
    HostTree tree;
    tree.usbDevice(bus + "/1-5", "1a86", "e2e3");
    tree.usbInterface(bus + "/1-5", 0, "03", "01", "01");  // a keyboard usbhid has not taken yet
    moduleIndex(tree, hidAlias + ch341Alias);
    EXPECT_TRUE(missingIn(tree).empty());
    // Without an index, a product id no table knows tells nothing.
    HostTree bare;
    bare.usbDevice(bus + "/1-5", "0403", "abcd");
    bare.usbInterface(bus + "/1-5", 0, "ff", "ff", "ff");
    EXPECT_TRUE(missingIn(bare).empty());
}

// A read that fails for another reason than that the thing is not there is
// no answer: the search fails and says which.
TEST(HostMissingDevices, AReadThatFailsFailsTheSearch) {
    const struct {
        const char *name;
        std::function<void(HostTree &)> spoil;
        std::string failure;
    } cases[] = {
        {"an attribute that is a folder",
         [](HostTree &t) {
             std::filesystem::remove(t.root() + ch340 + "/product");
             t.directory(ch340 + "/product");
         },
         "sys/bus/usb/devices/1-1.2/product: Is a directory"},
        {"a modalias that is a folder",
         [](HostTree &t) {
             std::filesystem::remove(t.root() + ch340 + "/1-1.2:1.0/modalias");
             t.directory(ch340 + "/1-1.2:1.0/modalias");
         },
         "sys/bus/usb/devices/1-1.2:1.0/modalias: Is a directory"},
        {"a release that is a folder",
         [](HostTree &t) {
             std::filesystem::remove(t.root() + "proc/sys/kernel/osrelease");
             t.directory("proc/sys/kernel/osrelease");
         },
         "proc/sys/kernel/osrelease: Is a directory"},
        {"proc/modules that is a folder", [](HostTree &t) { t.directory("proc/modules"); },
         "proc/modules: Is a directory"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        HostTree tree;
        ch340Adapter(tree);
        moduleIndex(tree, ch341Alias);
        c.spoil(tree);
        linux_host::RootFolder root(tree.root());
        MissingSearch search = linux_host::findMissingDevices(root);
        EXPECT_EQ(search.failure, c.failure);
        EXPECT_TRUE(search.devices.empty());
    }
}

// With too few descriptors left, every answer is the right one or a failure,
// never a false reason: each limit in a child of its own.
void expectTheAnswerOrAFailure(const HostTree &tree, size_t devices) {
    const std::string whole = searchText(linux_host::findMissingDevices(linux_host::RootFolder(tree.root())));
    ASSERT_NE(whole, "failed");
    ASSERT_EQ(static_cast<size_t>(std::count(whole.begin(), whole.end(), '\n')), devices) << whole;
    int failures = 0;
    for (rlim_t limit = 3; limit <= 64; ++limit) {
        int channel[2];
        ASSERT_EQ(pipe(channel), 0);
        pid_t child = fork();
        ASSERT_GE(child, 0);
        if (child == 0) {
            close(channel[0]);
            if (dup2(channel[1], 0) < 0) _exit(2);  // the pipe's end at the lowest number, above it all free
            for (int fd = 1; fd < 1024; ++fd) close(fd);
            struct rlimit few = {limit, limit};
            if (setrlimit(RLIMIT_NOFILE, &few) != 0) _exit(2);
            std::string text;
            {
                linux_host::RootFolder root(tree.root());
                text = searchText(linux_host::findMissingDevices(root));
            }
            if (write(0, text.data(), text.size()) != static_cast<ssize_t>(text.size())) _exit(2);
            _exit(0);
        }
        close(channel[1]);
        std::string text;
        char buffer[4096];
        for (ssize_t n; (n = read(channel[0], buffer, sizeof buffer)) > 0;) text.append(buffer, static_cast<size_t>(n));
        close(channel[0]);
        int status = 0;
        ASSERT_EQ(waitpid(child, &status, 0), child);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "at " << limit << " descriptors";
        if (text == "failed")
            ++failures;
        else
            EXPECT_EQ(text, whole) << "at " << limit << " descriptors";
    }
    EXPECT_GT(failures, 0) << "no limit was low enough to fail: the test tests nothing";
}

TEST(HostMissingDevices, TooFewDescriptorsGiveTheAnswerOrAFailure) {
    {
        SCOPED_TRACE("an FTDI adapter with its port, alone");
        HostTree tree;
        ftdiWithPort(tree, bus + "/1-2");
        expectTheAnswerOrAFailure(tree, 0);
    }
    SCOPED_TRACE("a tree of each kind");
    HostTree tree;
    ftdiWithPort(tree, bus + "/1-2");  // has its port
    ch340Adapter(tree, "", 5);  // its module not loaded
    tree.usbDevice(bus + "/1-4", "0403", "6010");
    tree.usbInterface(bus + "/1-4", 0, "ff", "ff", "ff", "jtag_probe");
    tree.usbDevice(bus + "/1-6", "10c4", "ea60");
    const std::string hid = tree.usbInterface(bus + "/1-6", 0, "ff", "00", "00", "usbhid");
    tree.directory(hid + "/0003:10C4:EA60.0002");
    tree.link("sys/bus/hid/devices/0003:10C4:EA60.0002", hid + "/0003:10C4:EA60.0002");
    tree.usbDevice(bus + "/1-7", "0403", "6015");
    tree.usbInterface(bus + "/1-7", 0, "ff", "00", "00", "btusb");
    moduleIndex(tree, ch341Alias + hidAlias + "alias usb:v0403p6010d*dc*dsc*dp*ic*isc*ip*in* ftdi_sio\n");
    loadedModules(tree, {"usbserial"});
    // Where device nodes can be made, one a program holds through usbfs.
    const std::string claimed = bus + "/1-8";
    tree.usbDevice(claimed, "067b", "2303", "00", 9);
    tree.usbInterface(claimed, 0, "ff", "00", "00", "usbfs");
    if (usbNode(tree, 9)) tree.process(4711, "openocd", {"/dev/null", "/dev/bus/usb/001/009"});
    expectTheAnswerOrAFailure(tree, 5);
}

}  // namespace

namespace {

// An interface without its modalias attribute is matched by the one its
// attributes make, its interface's class, protocol and number included: an
// alias may name any of them.
TEST(HostMissingDevices, AnInterfaceWithoutItsModaliasIsMatchedByAllItsFields) {
    HostTree tree;
    const std::string board = bus + "/1-6";
    tree.usbDevice(board, "2341", "8036", "00");  // no chip of the table
    tree.usbInterface(board, 0, "ff", "00", "00");
    const std::string serial = tree.usbInterface(board, 1, "ff", "ff", "ff");
    std::filesystem::remove(tree.root() + serial + "/modalias");
    moduleIndex(tree, "alias usb:v2341p8036d*dc*dsc*dp*icFFiscFFipFFin01* vendor_serial\n");
    expectFound(missingIn(tree), {"1-6", MissingReason::ModuleNotLoaded, "vendor_serial", 1,
                                  {"sudo modprobe vendor_serial"}});
}

// Of a device's serial interfaces, the one another driver took is the one
// the remedy unbinds, and it is bound to its own serial driver, not to
// that of another interface.
TEST(HostMissingDevices, TheOtherDriversRemedyIsOfTheInterfaceItTook) {
    HostTree tree;
    const std::string board = bus + "/1-6";
    tree.usbDevice(board, "2341", "8036", "00");
    tree.usbInterface(board, 0, "02", "02", "01");                 // CDC-ACM, which no driver took
    tree.usbInterface(board, 1, "ff", "ff", "ff", "vendor_tool");  // a vendor's serial one, taken by another
    moduleIndex(tree, acmAlias + "alias usb:v2341p8036d*dc*dsc*dp*icFFiscFFipFFin01* vendor_serial\n");
    expectFound(missingIn(tree),
                {"1-6", MissingReason::OtherDriver, "vendor_tool", 1,
                 {"echo 1-6:1.1 | sudo tee /sys/bus/usb/drivers/vendor_tool/unbind",
                  "echo 1-6:1.1 | sudo tee /sys/bus/usb/drivers/vendor_serial/bind"}});
}

}  // namespace
