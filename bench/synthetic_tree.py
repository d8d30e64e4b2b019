#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Builds a synthetic Linux device tree for bench/compare-peers: ROOT/sys and ROOT/dev.

    synthetic_tree.py ROOT USB_PORTS [EXTRA_VIRTUAL_TTYS [OTHER_USB_DEVICES [MISSING_ADAPTERS]]]

The tree is laid out as Linux 6.x lays it out: one 16550A UART at ttyS0 on
the PNP bus (behind its serial-base controller and port), the 67 virtual
ttys of a console machine (tty, tty0 to tty63, console, ptmx), and USB_PORTS
USB serial ports, alternately FTDI-style (ftdi_sio: ttyUSBn below a usb-serial
port device) and CDC-ACM (cdc_acm: ttyACMn right on the first of its two
interfaces), 100 to a
bus, and OTHER_USB_DEVICES USB devices that are no serial adapters (mice, on
buses of their own), and MISSING_ADAPTERS serial adapters that no driver
took, alternately a CH343 (1a86:55d3, cdc_acm's) and a CH340 (1a86:7523,
ch341's), each listed in sys/bus/usb/devices as the kernel lists USB devices. /dev holds null, zero, full, random and urandom as the real character
devices, and a plain file for every tty, so that nothing can open real
hardware.
"""
import os
import stat
import sys

HOST_CONTROLLER = "devices/pci0000:00/0000:00:14.0"


class Tree:
    def __init__(self, root):
        self.sys = os.path.join(root, "sys")
        self.dev = os.path.join(root, "dev")

    def directory(self, path):
        os.makedirs(os.path.join(self.sys, path), exist_ok=True)

    def attribute(self, path, text):
        full = os.path.join(self.sys, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        with open(full, "w") as f:
            f.write(text + "\n")

    def link(self, path, target):
        """A relative link at sys/path to sys/target, as sysfs makes its links."""
        full = os.path.join(self.sys, path)
        os.makedirs(os.path.dirname(full), exist_ok=True)
        os.symlink(os.path.relpath(os.path.join(self.sys, target), os.path.dirname(full)), full)

    def device(self, path, bus, driver):
        self.directory(path)
        self.link(path + "/subsystem", "bus/" + bus)
        self.link(path + "/driver", "bus/" + bus + "/drivers/" + driver)
        self.attribute(path + "/uevent", "DRIVER=" + driver)

    def tty(self, tty_dir, dev_numbers, device=None):
        name = os.path.basename(tty_dir)
        self.directory(tty_dir)
        self.attribute(tty_dir + "/dev", dev_numbers)
        self.attribute(tty_dir + "/uevent", "MAJOR=%s\nMINOR=%s\nDEVNAME=%s" % (*dev_numbers.split(":"), name))
        self.link(tty_dir + "/subsystem", "class/tty")
        if device:
            self.link(tty_dir + "/device", device)
        self.link("class/tty/" + name, tty_dir)
        with open(os.path.join(self.dev, name), "w"):
            pass

    def usb_device(self, path, bus, number, vid, pid, manufacturer, product, serial):
        self.device(path, "usb", "usb")
        self.link("bus/usb/devices/" + os.path.basename(path), path)
        for name, text in (("busnum", str(bus)), ("devnum", str(number)), ("idVendor", vid), ("idProduct", pid),
                           ("manufacturer", manufacturer), ("product", product), ("serial", serial),
                           ("bNumInterfaces", " 1"), ("bDeviceClass", "00"), ("speed", "12"),
                           ("authorized", "1"), ("bConfigurationValue", "1"),
                           ("dev", "189:%d" % ((bus - 1) * 128 + number - 1))):
            self.attribute(path + "/" + name, text)
        minor = (bus - 1) * 128 + number - 1
        self.attribute(path + "/uevent", "MAJOR=189\nMINOR=%d\nDEVNAME=bus/usb/%03d/%03d\nDEVTYPE=usb_device\n"
                       "DRIVER=usb\nPRODUCT=%x/%x/100\nTYPE=0/0/0\nBUSNUM=%03d\nDEVNUM=%03d"
                       % (minor, bus, number, int(vid, 16), int(pid, 16), bus, number))

    def interface(self, path, driver, interface_class, text, subclass="00", vid="0000", pid="0000",
                  number="00", protocol="00"):
        if driver:
            self.device(path, "usb", driver)
            self.link("bus/usb/drivers/%s/%s" % (driver, os.path.basename(path)), path)  # as the driver lists it
        else:
            self.directory(path)
            self.link(path + "/subsystem", "bus/usb")
        self.attribute(path + "/modalias", "usb:v%sp%sd0100dc00dsc00dp00ic%sisc%sip%sin%s"
                       % (vid.upper(), pid.upper(), interface_class.upper(), subclass.upper(), protocol.upper(),
                          number))
        self.link("bus/usb/devices/" + os.path.basename(path), path)
        self.attribute(path + "/bInterfaceNumber", number)
        self.attribute(path + "/bInterfaceClass", interface_class)
        self.attribute(path + "/bInterfaceSubClass", subclass)
        self.attribute(path + "/bInterfaceProtocol", protocol)
        self.attribute(path + "/interface", text)

    def usb_port(self, i):
        bus, port = 1 + i // 100, 1 + i % 100
        hub = "%s/usb%d" % (HOST_CONTROLLER, bus)
        if port == 1:
            self.usb_device(hub, bus, 1, "1d6b", "0002", "Linux 6.1.0 xhci-hcd", "xHCI Host Controller",
                            "0000:00:14.0")
        device = "%s/%d-%d" % (hub, bus, port)
        interface = device + "/%d-%d:1.0" % (bus, port)
        if i % 2 == 0:
            n = i // 2
            self.usb_device(device, bus, port + 1, "0403", "6001", "FTDI", "FT232R USB UART", "A%07d" % n)
            self.interface(interface, "ftdi_sio", "ff", "FT232R USB UART", "00", "0403", "6001")
            serial_port = interface + "/ttyUSB%d" % n
            self.device(serial_port, "usb-serial", "ftdi_sio")
            self.attribute(serial_port + "/port_number", "0")
            self.tty(serial_port + "/tty/ttyUSB%d" % n, "188:%d" % n, serial_port)
        else:
            n = i // 2
            self.usb_device(device, bus, port + 1, "2341", "0043", "Arduino (www.arduino.cc)", "Arduino Uno",
                            "7%07d" % n)
            self.interface(interface, "cdc_acm", "02", "CDC Abstract Control Model", "02", "2341", "0043",
                           "00", "01")
            # Its data interface, which cdc_acm takes with it, as 6.1 lists it.
            self.interface(device + "/%d-%d:1.1" % (bus, port), "cdc_acm", "0a", "CDC ACM Data", "00", "2341", "0043",
                           "01")
            self.tty(interface + "/tty/ttyACM%d" % n, "166:%d" % n, interface)

    def mouse(self, i):
        bus, port = 101 + i // 100, 1 + i % 100
        hub = "devices/pci0000:00/0000:00:1d.%d/usb%d" % (i // 100, bus)
        if port == 1:
            self.usb_device(hub, bus, 1, "1d6b", "0002", "Linux 6.1.0 ehci-hcd", "EHCI Host Controller", "hub%d" % bus)
        device = "%s/%d-%d" % (hub, bus, port)
        self.usb_device(device, bus, port + 1, "046d", "c077", "Logitech", "USB Optical Mouse", "")
        interface = device + "/%d-%d:1.0" % (bus, port)
        self.interface(interface, "usbhid", "03", "", "01", "046d", "c077")
        # Its HID device, named by bus, ids and number, as the hid bus lists it.
        hid = interface + "/0003:046D:C077.%04X" % (i + 1)
        self.device(hid, "hid", "hid-generic")
        self.link("bus/hid/devices/" + os.path.basename(hid), hid)

    def missing_adapter(self, i):
        bus, port = 201 + i // 100, 1 + i % 100
        hub = "devices/pci0000:00/0000:00:1a.%d/usb%d" % (i // 100, bus)
        if port == 1:
            self.usb_device(hub, bus, 1, "1d6b", "0002", "Linux 6.1.0 ehci-hcd", "EHCI Host Controller", "hub%d" % bus)
        device = "%s/%d-%d" % (hub, bus, port)
        if i % 2 == 0:
            self.usb_device(device, bus, port + 1, "1a86", "55d3", "", "USB Single Serial", "5%07d" % i)
            self.interface(device + "/%d-%d:1.0" % (bus, port), "", "02", "", "02", "1a86", "55d3", "00", "01")
            self.interface(device + "/%d-%d:1.1" % (bus, port), "", "0a", "", "00", "1a86", "55d3", "01")
        else:
            self.usb_device(device, bus, port + 1, "1a86", "7523", "", "USB Serial", "")
            self.interface(device + "/%d-%d:1.0" % (bus, port), "", "ff", "", "01", "1a86", "7523", "00", "02")

    def uart(self):
        hardware = "devices/pnp0/00:00"
        self.device(hardware, "pnp", "serial")
        self.attribute(hardware + "/id", "PNP0501")
        controller = hardware + "/00:00:0"
        self.device(controller, "serial-base", "ctrl")
        port = controller + "/00:00:0.0"
        self.device(port, "serial-base", "port")
        tty = port + "/tty/ttyS0"
        self.tty(tty, "4:64", port)
        for name, text in (("type", "4"), ("line", "0"), ("port", "0x3F8"), ("irq", "4"), ("uartclk", "1843200")):
            self.attribute(tty + "/" + name, text)

    def virtual(self, name, numbers):
        self.tty("devices/virtual/tty/" + name, numbers)


def build(root, usb_ports, extra_virtual=0, other_usb=0, missing_adapters=0):
    tree = Tree(root)
    os.makedirs(tree.dev)
    for name, minor in (("null", 3), ("zero", 5), ("full", 7), ("random", 8), ("urandom", 9)):
        node = os.path.join(tree.dev, name)
        os.mknod(node, 0o666 | stat.S_IFCHR, os.makedev(1, minor))
        os.chmod(node, 0o666)
    os.symlink("/proc/self/fd", os.path.join(tree.dev, "fd"))
    for n, name in enumerate(("stdin", "stdout", "stderr")):
        os.symlink("/proc/self/fd/%d" % n, os.path.join(tree.dev, name))
    for bus_dir in ("usb/devices", "usb/drivers/usbhid", "usb/drivers/usb", "usb/drivers/ftdi_sio", "usb/drivers/cdc_acm", "usb-serial/drivers/ftdi_sio",
                    "pnp/drivers/serial", "serial-base/drivers/ctrl", "serial-base/drivers/port", "hid/devices",
                    "hid/drivers/hid-generic"):
        tree.directory("bus/" + bus_dir)
    tree.directory("class/tty")
    tree.uart()
    tree.virtual("tty", "5:0")
    tree.virtual("console", "5:1")
    tree.virtual("ptmx", "5:2")
    for n in range(64):
        tree.virtual("tty%d" % n, "4:%d" % n)
    for n in range(extra_virtual):  # legacy pseudo-terminal masters: more ttys without hardware
        tree.virtual("ptyp%d" % n, "2:%d" % n)
    for i in range(usb_ports):
        tree.usb_port(i)
    for i in range(other_usb):
        tree.mouse(i)
    for i in range(missing_adapters):
        tree.missing_adapter(i)


if __name__ == "__main__":
    if len(sys.argv) not in (3, 4, 5, 6):
        sys.exit(__doc__)
    build(sys.argv[1], int(sys.argv[2]), *(int(n) for n in sys.argv[3:]))
