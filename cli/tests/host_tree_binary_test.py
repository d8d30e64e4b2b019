#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""The real vestrel_ports over a synthetic Linux device tree, in a mount and
process namespace of its own (as root; skipped otherwise): a CH340 that a
brltty program holds through usbfs, an FTDI adapter with its udev
names, and a Bluetooth RFCOMM link. The tree is bind-mounted over /sys and
/dev inside the namespace only, and /proc is the namespace's own.

    host_tree_binary_test.py <vestrel_ports>
"""
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import unittest

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "..", "bench"))
import synthetic_tree  # noqa: E402

SKIP = 77
program = None


def build(root):
    """One FTDI adapter (ttyUSB0) with by-id and by-path links, a CH340 bound
    to usbfs whose node is /dev/bus/usb/001/005, and rfcomm0."""
    synthetic_tree.build(root, 1, 0)
    tree = synthetic_tree.Tree(root)
    ch340 = synthetic_tree.HOST_CONTROLLER + "/usb1/1-4"
    tree.usb_device(ch340, 1, 5, "1a86", "7523", "", "USB Serial", "")
    tree.interface(ch340 + "/1-4:1.0", "usbfs", "ff", "", "01", "1a86", "7523")
    tree.directory("bus/usb/drivers/usbfs")
    tree.virtual("rfcomm0", "216:0")
    tree.attribute("devices/virtual/tty/rfcomm0/address", "98:D3:31:FC:12:34")
    # /dev/zero's numbers: harmless to open, and nothing else here holds it.
    os.makedirs(os.path.join(root, "dev/bus/usb/001"))
    os.mknod(os.path.join(root, "dev/bus/usb/001/005"), 0o664 | 0o020000, os.makedev(1, 5))
    for folder, name in (("by-id", "usb-FTDI_FT232R_USB_UART_A0000000-if00-port0"),
                         ("by-path", "pci-0000:00:14.0-usb-0:1:1.0-port0")):
        os.makedirs(os.path.join(root, "dev/serial", folder), exist_ok=True)
        os.symlink("../../ttyUSB0", os.path.join(root, "dev/serial", folder, name))


def hold_as_brltty(node, folder):
    """A program whose file is named brltty (a copy of sleep) that holds node
    open until it is killed: brltty is told by the program a process runs,
    not by the name any process may give itself."""
    program = os.path.join(folder, "brltty")
    shutil.copy(shutil.which("sleep"), program)
    ready_read, ready_write = os.pipe()
    pid = os.fork()
    if pid == 0:
        os.close(ready_read)
        os.dup2(os.open(node, os.O_RDWR), 0)
        os.write(ready_write, b"x")
        os.execv(program, ["brltty", "3600"])
    os.close(ready_write)
    os.read(ready_read, 1)
    os.close(ready_read)
    return pid


def run(*args):
    result = subprocess.run([program, *args], capture_output=True, text=True, timeout=30)
    return result.returncode, result.stdout, result.stderr


class OverAHostTree(unittest.TestCase):
    def test_missing_names_the_brltty_that_claims_the_ch340(self):
        code, out, err = run("--missing", "--json")
        self.assertEqual(code, 0, err)
        devices = json.loads(out)
        self.assertEqual(len(devices), 1, out)
        ch340 = devices[0]
        self.assertEqual((ch340["location"], ch340["vid"], ch340["pid"], ch340["reason"], ch340["driver"]),
                         ("1-4", "1a86", "7523", "claimed", "usbfs"))
        self.assertEqual([h["command"] for h in ch340["holders"]], ["brltty"])
        self.assertIn("sudo apt remove brltty", ch340["remedy"])
        self.assertIsNone(ch340["problem_code"])
        code, out, _ = run("--missing", "--vid", "0403")
        self.assertEqual((code, out), (0, "No missing devices found.\n"))
        code, out, _ = run("--missing")
        self.assertIn("   Reason = claimed\n", out)
        self.assertRegex(out, r"   Holder = \d+ brltty\n")

    def test_a_plain_listing_on_a_pipe_gives_no_hint(self):
        code, out, err = run()
        self.assertEqual((code, err), (0, ""))
        self.assertIn("   Port = ttyUSB0\n", out)

    def test_stable_names_and_the_bluetooth_link(self):
        code, out, err = run("--paths", "--stable")
        self.assertEqual(code, 0, err)
        self.assertEqual(out.splitlines(), ["/dev/rfcomm0", "/dev/ttyS0",
                                            "/dev/serial/by-id/usb-FTDI_FT232R_USB_UART_A0000000-if00-port0"])
        ports = {p["port"]: p for p in json.loads(run("--json")[1])}
        self.assertEqual(ports["ttyUSB0"]["by_path"], "/dev/serial/by-path/pci-0000:00:14.0-usb-0:1:1.0-port0")
        self.assertEqual(ports["ttyUSB0"]["interface_name"], "FT232R USB UART")
        self.assertIsNone(ports["ttyS0"]["by_id"])
        self.assertEqual(ports["rfcomm0"]["description"], "Bluetooth serial link")
        self.assertEqual(ports["rfcomm0"]["bluetooth_address"], "98:d3:31:fc:12:34")


def inside(work):
    subprocess.run(["mount", "--make-rprivate", "/"], check=True)
    subprocess.run(["mount", "-t", "tmpfs", "-o", "mode=0755", "vestrel-test", work], check=True)
    build(work)
    subprocess.run(["mount", "--bind", os.path.join(work, "sys"), "/sys"], check=True)
    subprocess.run(["mount", "--bind", os.path.join(work, "dev"), "/dev"], check=True)
    holder = hold_as_brltty("/dev/bus/usb/001/005", work)
    try:
        suite = unittest.defaultTestLoader.loadTestsFromTestCase(OverAHostTree)
        return 0 if unittest.TextTestRunner(verbosity=2).run(suite).wasSuccessful() else 1
    finally:
        os.kill(holder, signal.SIGKILL)
        os.waitpid(holder, 0)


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
    with tempfile.TemporaryDirectory(prefix="vestrel-tree-") as work:
        environment = dict(os.environ, VESTREL_PORTS=os.path.abspath(sys.argv[1]))
        status = subprocess.run(["unshare", "--mount", "--pid", "--fork", "--mount-proc",
                                 sys.executable, os.path.abspath(__file__), "--inside", work],
                                env=environment).returncode
    sys.exit(status)


if __name__ == "__main__":
    main()
