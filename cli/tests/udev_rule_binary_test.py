#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The rules vestrel_ports --udev-rule prints, read by udev itself: in a mount
and process namespace of its own (as root; skipped otherwise, or without
udevadm), a synthetic device tree is bind-mounted over /sys and /dev, the
rules folders are empty ones but for udev's own 60-serial.rules and the
rule under test, and `udevadm test` runs the rules over each port of the
tree. The rule must parse without a complaint and give its name to the one
port it was made for, and to no other.

    udev_rule_binary_test.py <vestrel_ports>
"""
import os
import re
import shutil
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import synthetic_tree  # noqa: E402

SKIP = 77
SERIAL_RULES = "/usr/lib/udev/rules.d/60-serial.rules"
RULES_FOLDERS = ("/etc/udev/rules.d", "/run/udev/rules.d", "/usr/local/lib/udev/rules.d", "/usr/lib/udev/rules.d",
                 "/lib/udev/rules.d")
program = None
PORTS = ["ttyUSB%d" % n for n in range(6)]


def adapter(tree, device, bus, number, vid, pid, serial, ports):
    """A USB device at usb1/<device> and a usb-serial port on each interface
    of ports, {interface number: (name, minor)}, with the uevents that udev's
    usb_id reads."""
    path = synthetic_tree.HOST_CONTROLLER + "/usb1/" + device
    tree.usb_device(path, bus, number, vid, pid, "FTDI", "USB Serial", serial)
    tree.attribute(path + "/bNumInterfaces", " %d" % len(ports))
    tree.attribute(path + "/bcdDevice", "0600")
    for interface_number, (name, minor) in ports.items():
        interface = path + "/%s:1.%d" % (device, interface_number)
        tree.interface(interface, "ftdi_sio", "ff", "USB Serial", "ff", vid, pid)
        tree.attribute(interface + "/bInterfaceNumber", "%02x" % interface_number)
        tree.attribute(interface + "/uevent", "DEVTYPE=usb_interface\nDRIVER=ftdi_sio\nINTERFACE=255/255/255")
        serial_port = interface + "/" + name
        tree.device(serial_port, "usb-serial", "ftdi_sio")
        tree.attribute(serial_port + "/port_number", "0")
        tree.tty(serial_port + "/tty/" + name, "188:%d" % minor, serial_port)


def build(root):
    """ttyUSB0 of serial A0000000; ttyUSB1 and ttyUSB2 of one serial; the two
    channels of an FT2232 (ttyUSB3, ttyUSB4); ttyUSB5 with a serial that no
    rule string can hold."""
    synthetic_tree.build(root, 1, 0)
    tree = synthetic_tree.Tree(root)
    first = synthetic_tree.HOST_CONTROLLER + "/usb1/1-1/1-1:1.0"
    tree.attribute(first + "/uevent", "DEVTYPE=usb_interface\nDRIVER=ftdi_sio\nINTERFACE=255/255/255")
    adapter(tree, "1-2", 1, 3, "0403", "6001", "TWIN", {0: ("ttyUSB1", 1)})
    adapter(tree, "1-3.4", 1, 4, "0403", "6001", "TWIN", {0: ("ttyUSB2", 2)})
    adapter(tree, "1-5", 1, 5, "0403", "6010", "FT4ZQ3B3", {0: ("ttyUSB3", 3), 1: ("ttyUSB4", 4)})
    adapter(tree, "1-6", 1, 6, "1a86", "7523", 'A"B\\', {0: ("ttyUSB5", 5)})


def udev_test(port, rules):
    """What udev's rules make of the port: its DEVLINKS, and the lines of
    udevadm test's account that name the rules file."""
    result = subprocess.run(["udevadm", "test", "--action=add", "/sys/class/tty/" + port], capture_output=True,
                            text=True, timeout=60, env=dict(os.environ, SYSTEMD_DEVICE_VERIFY_SYSFS="0"))
    account = result.stdout + result.stderr
    links = re.search(r"^DEVLINKS=(.*)$", account, re.MULTILINE)
    return (links.group(1).split() if links else []), [line for line in account.splitlines() if rules in line]


class RulesThatUdevReads(unittest.TestCase):
    def rule_applies_to(self, name, filters, port, match):
        result = subprocess.run([program, "--udev-rule", name, *filters], capture_output=True, text=True, timeout=30)
        self.assertEqual(result.returncode, 0, result.stderr)
        rule = result.stdout.splitlines()[-1]
        self.assertIn(match, rule)
        # Where the comments say: a file of /etc/udev/rules.d.
        self.assertIn("/etc/udev/rules.d/99-%s.rules" % name, result.stdout)
        path = "/etc/udev/rules.d/99-%s.rules" % name
        with open(path, "w") as f:
            f.write(result.stdout)
        try:
            for other in PORTS:
                with self.subTest(rule=rule, port=other):
                    links, account = udev_test(other, path)
                    self.assertEqual("/dev/" + name in links, other == port, (links, account))
                    for line in account:
                        self.assertRegex(line, r"^(Reading rules file: |%s: %s:\d+ LINK )" % (other, path), line)
        finally:
            os.remove(path)
            if os.path.lexists("/dev/" + name):
                os.remove("/dev/" + name)

    def test_by_a_unique_serial(self):
        self.rule_applies_to("gps", ["--serial", "A0000000"], "ttyUSB0", 'ATTRS{serial}=="A0000000"')

    def test_by_the_usb_port_where_the_serial_is_shared(self):
        self.rule_applies_to("left", ["--match", "ttyUSB2"], "ttyUSB2", 'KERNELS=="1-3.4"')

    def test_by_the_interface_of_a_device_of_two(self):
        self.rule_applies_to("channel-b", ["--match", "ttyUSB4"], "ttyUSB4", 'ENV{ID_USB_INTERFACE_NUM}=="01"')
        self.rule_applies_to("channel-a", ["--match", "ttyUSB3"], "ttyUSB3", 'ENV{ID_USB_INTERFACE_NUM}=="00"')

    def test_by_the_usb_port_where_the_serial_holds_a_quote(self):
        self.rule_applies_to("ch340", ["--vid", "1a86"], "ttyUSB5", 'KERNELS=="1-6"')


def inside(work):
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "vestrel-test", work], check=True)
    build(work)
    shutil.copy(SERIAL_RULES, work)
    # udev's rules are only these two files; its database is the namespace's own.
    for folder in RULES_FOLDERS + ("/run/udev",):
        if os.path.isdir(folder) and not os.path.islink(folder):
            subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "vestrel-rules", folder], check=True)
    shutil.copy(os.path.join(work, "60-serial.rules"), "/etc/udev/rules.d/")
    subprocess.run(["mount", "--bind", os.path.join(work, "sys"), "/sys"], check=True)
    subprocess.run(["mount", "--bind", os.path.join(work, "dev"), "/dev"], check=True)
    suite = unittest.defaultTestLoader.loadTestsFromTestCase(RulesThatUdevReads)
    return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1


def main():
    global program
    if len(sys.argv) == 3 and sys.argv[1] == "--inside":
        program = os.environ["VESTREL_PORTS"]
        sys.exit(inside(sys.argv[2]))
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    if os.geteuid() != 0 or not shutil.which("unshare"):
        print("skipped: needs root and unshare, for a mount namespace of its own")
        sys.exit(SKIP)
    if not shutil.which("udevadm") or not os.path.exists(SERIAL_RULES):
        print("skipped: needs udevadm and 60-serial.rules (Debian's udev)")
        sys.exit(SKIP)
    with tempfile.TemporaryDirectory(prefix="vestrel-udev-") as work:
        environment = dict(os.environ, VESTREL_PORTS=os.path.abspath(sys.argv[1]))
        status = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc",
                                 sys.executable, os.path.abspath(__file__), "--inside", work],
                                env=environment).returncode
    sys.exit(status)


if __name__ == "__main__":
    main()
