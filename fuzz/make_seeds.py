#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Writes the seed corpora of the simulated machine and binding fuzz targets.

The seeds are committed; run this by hand after changing machine_decoder.cpp,
whose reading order the encoders below follow step by step. With --check it
writes nothing and fails if a committed seed is not what it would write (a
test runs it so); fuzz/tests/seed_test.cpp checks that each seed decodes to
what its name says.
"""
import pathlib
import posixpath
import sys

HERE = pathlib.Path(__file__).resolve().parent

NT, WINDOWS = 2, 1
SUCCESS, FILE_NOT_FOUND, SHARING_VIOLATION, ACCESS_DENIED = 0, 1, 2, 3  # indexes of win32Error
KEY_NAMES = ["Enum", "USBPORTS", "*PNP0500", "*PNP0501", "ROOT", "BIOS", "usbports", "*pnp0501",
             "0000", "0001", "Enum\\ROOT", ""]
VALUE_NAMES = ["PORTNAME", "FRIENDLYNAME", "PortName", "portname", ""]
COM_CLASS = "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}"


def length(n):
    return bytes([n]) if n < 0x80 else bytes([0x80 | (n >> 8), n & 0xFF])


def text(s):
    raw = s.encode("latin-1") if isinstance(s, str) else s
    return length(len(raw)) + raw


def word(words, s):
    """A listed word by its index, any other text raw."""
    return bytes([words.index(s)]) if s in words else b"\xff" + text(s)


def dword(n):
    return n.to_bytes(4, "little")


def version(v):
    known = {(10, 0, NT): 0, (4, 0, NT): 1, (4, 10, WINDOWS): 2, None: 3}
    if v in known:
        return bytes([known[v]])
    return b"\x04" + b"".join(dword(x) for x in v)


def key(name, values=(), subkeys=(), fails=False):
    """values: (name, bytes) pairs; subkeys: encoded keys."""
    assert len(values) < 4 and len(subkeys) < 8
    out = word(KEY_NAMES, name) + bytes([int(fails) | len(values) << 1 | len(subkeys) << 3])
    for value_name, data in values:
        out += word(VALUE_NAMES, value_name) + text(data) + b"\x01"
    return out + b"".join(subkeys)


def sz(s):
    """A text value as Windows stores one, with its NUL."""
    return (s.encode("latin-1") if isinstance(s, str) else s) + b"\0"


def interface(path, friendly=None, description=None, location=None, port=None, device_key=None):
    shape = ((friendly is not None) | (description is not None) << 1 | (location is not None) << 2
             | (port is not None or device_key is not None) << 3 | (device_key is not None) << 4)
    out = bytes([shape]) + b"\xff" + text(path)
    if friendly is not None:
        out += text(friendly)
    if description is not None:
        out += text(description)
    if location is not None:
        out += b"\xff" + text(location)
    if device_key is not None:
        out += device_key
    elif port is not None:
        out += b"\xff" + text(port)
    return out


def interfaces(items):
    return bytes([len(items)]) + b"".join(items)


def device_files(files):
    """files: (COM number, error index) or (path text, error index)."""
    out = bytes([len(files)])
    for target, error in files:
        out += bytes([target]) if isinstance(target, int) else b"\xff" + text(target)
        out += bytes([error])
    return out


def machine(v, registry=None, ifaces=(), files=(), fail_call=0, fail_error=ACCESS_DENIED):
    return (version(v) + (registry or key("")) + interfaces(list(ifaces)) + device_files(list(files))
            + bytes([fail_call, fail_error]))


def usb_path(vid_pid, serial):
    return "\\\\?\\usb#" + vid_pid + "#" + serial + COM_CLASS


def enum_tree(*buses):
    return key("", subkeys=[key("Enum", subkeys=list(buses))])


def instance(name, port=None, friendly=None, fails=False):
    values = []
    if port is not None:
        values.append(("PORTNAME", port))
    if friendly is not None:
        values.append(("FRIENDLYNAME", friendly))
    return key(name, values, fails=fails)


# The simulated machine target reads, after the machine: the change between
# the calls and a capacity for the scan without verification, then a capacity
# for the scan with it.
def scans(change=b"\x00", capacity_off=0, capacity_on=0):
    return change + bytes([capacity_off, capacity_on])


def windows10_ports():
    return [
        interface(usb_path("vid_0403&pid_6001", "A1"), "USB Serial Port (COM3)", "USB Serial Port",
                  "Port_#0001.Hub_#0001", port="COM3"),
        interface(usb_path("vid_2341&pid_0043", "7"), "Arduino Uno (COM4)", "Arduino Uno", "USB", port="COM4"),
        interface("\\\\?\\acpi#pnp0501#1" + COM_CLASS, "Communications Port (COM1)", "Communications Port",
                  port="COM1"),
        interface("\\\\?\\acpi#pnp0501#2" + COM_CLASS, "No description"),
    ]


def simulated_seeds():
    ports = windows10_ports()
    paths = [(f"\\\\?\\usb#vid_0403&pid_6001#A1{COM_CLASS}", SUCCESS),
             (f"\\\\?\\acpi#pnp0501#1{COM_CLASS}", SHARING_VIOLATION)]
    long_texts = [
        interface("\\\\?\\USB#" + "L" * 300, "F" * 255, "D" * 255, "USB" + "x" * 300, port="P" * 127),
        interface("\\\\?\\usb#" + "p" * 248, "F" * 256, "D" * 10, port="C" * 128),
        interface("\\\\?\\usb#x", "F" * 127, "D" * 300, "U" * 255, port="COM9"),
        interface("\\\\?\\usb#y", "\xff\x01\x80" * 40, "\0hidden", device_key=key("", [("PortName", b"COM7")])),
    ]
    yield "windows10", machine((10, 0, NT), ifaces=ports, files=paths) + scans()
    yield "windows10_long_texts", machine((10, 0, NT), ifaces=long_texts) + scans()
    yield "windows10_ports_arrive", (machine((10, 0, NT), ifaces=ports[:1])
                                     + scans(b"\x02" + interfaces(ports[1:]), capacity_off=5, capacity_on=1))
    yield "windows10_ports_leave", (machine((10, 0, NT), ifaces=ports) + scans(b"\x01\x02", capacity_on=4))
    for call in (2, 4, 5, 6, 8, 9):
        yield f"windows10_call{call}_fails", machine((10, 0, NT), ifaces=ports, fail_call=call) + scans()
    nt4_files = [(1, SUCCESS), (3, SHARING_VIOLATION), (4, ACCESS_DENIED), (5, FILE_NOT_FOUND), (16, SUCCESS),
                 (17, SUCCESS)]
    yield "nt4", machine((4, 0, NT), files=nt4_files) + scans(capacity_off=1)
    yield "nt4_call3_fails", machine((4, 0, NT), files=nt4_files, fail_call=3, fail_error=ACCESS_DENIED) + scans()
    tree = enum_tree(
        key("ROOT", subkeys=[key("*PNP0501", subkeys=[instance("0000", sz("COM1"), sz("Communications Port")),
                                                      instance("0001", "COM2", "no NUL"),
                                                      instance("0002", "P" * 127, "F" * 127),
                                                      instance("0003", "P" * 128),
                                                      instance("0004", friendly=sz("no port name"))])]),
        key("BIOS", subkeys=[key("*PNP0500", subkeys=[instance("0000", sz("COM1"), fails=False)]),
                             key("*PNP0400", subkeys=[instance("0000", sz("LPT1"))])]),
        key("USBPORTS", subkeys=[key("VID_0403&PID_6001", subkeys=[instance("A1", sz("COM5"))])]),
        key("usbports", subkeys=[key("anything", subkeys=[instance("0000", sz("COM6"))])]),
        key("LOCKED", fails=True, subkeys=[key("*PNP0501")]),
        key("SERENUM", subkeys=[key("*PNP0501", fails=True), key("*PNP0501", subkeys=[instance("0000", sz("COM9"))])]),
        key("N" * 200, subkeys=[key("*PNP0501", subkeys=[instance("0000", sz("COM8"))])]),
    )
    yield "windows98", machine((4, 10, WINDOWS), tree) + scans(capacity_off=2)
    yield "windows98_instances_arrive", (machine((4, 10, WINDOWS), tree)
                                         + scans(b"\x04\x00\x00\x00\xff" + instance("0005", sz("COM12")), 3))
    for call in (1, 3, 7, 12):
        yield f"windows98_call{call}_fails", machine((4, 10, WINDOWS), tree, fail_call=call) + scans()
    yield "no_version", machine(None) + scans()
    yield "windows_3", machine((3, 95, 0), enum_tree()) + scans()


ENTRIES_MISSING_BIT = [1 << i for i in range(6)]
LIBRARY_ABSENT = 0x80


def binding_round(m, library=0):
    return m + bytes([library])


def binding_seeds():
    ports = windows10_ports()
    win10 = machine((10, 0, NT), ifaces=ports[:2])
    nt4 = machine((4, 0, NT), files=[(1, SUCCESS)])
    win98 = machine((4, 10, WINDOWS), enum_tree(key("ROOT", subkeys=[key("*PNP0501", subkeys=[
        instance("0000", sz("COM1"))])])))
    yield "bound", b"\x01" + binding_round(win10) + binding_round(win10)
    yield "absent_then_present", (b"\x02" + binding_round(win10, LIBRARY_ABSENT) + binding_round(nt4)
                                  + binding_round(win10))
    for i, bit in enumerate(ENTRIES_MISSING_BIT):
        yield f"entry{i}_missing", b"\x01" + binding_round(win10, bit) + binding_round(win10)
    yield "load_fails", b"\x01" + binding_round(machine((10, 0, NT), ifaces=ports[:1], fail_call=2)) + binding_round(win10)
    for call in (3, 8):
        yield f"lookup_call{call}_fails", (b"\x01" + binding_round(machine((10, 0, NT), ifaces=ports[:1], fail_call=call))
                                           + binding_round(win10))
    yield "legacy_first", b"\x03" + binding_round(nt4) + binding_round(win98) + binding_round(win10) + binding_round(win98, 0x3f)


# The host machine target: file trees in the reading order of file_tree.cpp.
TREE_NAMES = ["sys", "class", "tty", "devices", "dev", "bus", "device", "subsystem", "driver", "drivers", "product",
              "type", "id", "ttyUSB0", "ttyUSB1", "ttyACM0", "ttyS0", "ttyS1", "tty0", "console", "usb1", "1-1",
              "1-1:1.0", "1-1.2", "1-1.2:1.0", "pci0000:00", "0000:00:14.0", "pnp0", "00:01", "00:01:0", "00:01:0.0",
              "platform", "serial8250", "serial-base", "usb", "usb-serial", "pnp", "ftdi_sio", "cdc_acm", "virtual"]
LINK_TEXTS = ["../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/ttyUSB0/tty/ttyUSB0",
              "../../devices/pci0000:00/0000:00:14.0/usb1/1-1/1-1:1.0/tty/ttyACM0",
              "../../devices/pnp0/00:01/00:01:0/00:01:0.0/tty/ttyS0", "../../devices/virtual/tty/tty0",
              "../../../ttyUSB0", "../../../1-1:1.0", "../../../00:01:0.0", "../../../../bus/usb",
              "../../../../../bus/usb-serial", "../../bus/pnp", "../../../../../../bus/serial-base",
              "../../../../../../bus/usb/drivers/ftdi_sio", ".", "..", "loop", "/sys", "/dev/null"]
FILE_TEXTS = ["4\n", "0\n", "4", "FT232R USB UART\n", "PNP0501\n", "", "\n", "188:0\n"]
SKELETON = ["", "sys", "sys/class", "sys/class/tty", "sys/devices", "sys/bus", "dev"]


class Tree:
    """Entries of one growth of the tree; places are the nodes' creation order."""

    def __init__(self, places=None):
        self.places = places if places is not None else {p: i for i, p in enumerate(SKELETON)}
        self.entries = []

    def _add(self, kind, path, name_payload=b""):
        parent, name = posixpath.split(path)
        if path in self.places:
            return
        if parent not in self.places:
            self.directory(parent)
        place = self.places[parent]
        encoded_place = bytes([place & 0xFF]) + (bytes([place >> 8]) if len(self.places) > 256 else b"")
        self.entries.append(bytes([kind]) + encoded_place + word(TREE_NAMES, name) + name_payload)
        self.places[path] = len(self.places)

    def directory(self, path):
        self._add(0, path)

    def file(self, path, text):
        self._add(1, path, word(FILE_TEXTS, text))

    def raw_link(self, path, text):
        self._add(2, path, word(LINK_TEXTS, text))

    def link(self, path, target):
        """A relative link, as sysfs makes them."""
        self.raw_link(path, posixpath.relpath(target, posixpath.dirname(path)))

    def fifo(self, path):
        self._add(3, path)

    def encode(self, first=True):
        assert len(self.entries) < 256
        return (b"\x00" if first else b"") + bytes([len(self.entries)]) + b"".join(self.entries)

    # Layouts as the kernel makes them.
    def device(self, path, bus, driver=None):
        self.directory(path)
        self.link(path + "/subsystem", "sys/bus/" + bus)
        if driver:
            self.link(path + "/driver", "sys/bus/" + bus + "/drivers/" + driver)

    def tty(self, tty_dir, device_dir=None):
        name = posixpath.basename(tty_dir)
        self.directory(tty_dir)
        self.link("sys/class/tty/" + name, tty_dir)
        if device_dir:
            self.link(tty_dir + "/device", device_dir)
        self.file("dev/" + name, "")

    def usb_serial(self, usb_device, name, product, driver="ftdi_sio"):
        self.device(usb_device, "usb", "usb")
        if product is not None:
            self.file(usb_device + "/product", product)
        interface = usb_device + "/" + posixpath.basename(usb_device) + ":1.0"
        self.device(interface, "usb", driver)
        self.device(interface + "/" + name, "usb-serial", driver)
        self.tty(interface + "/" + name + "/tty/" + name, interface + "/" + name)

    def acm(self, usb_device, name, product):
        self.device(usb_device, "usb", "usb")
        if product is not None:
            self.file(usb_device + "/product", product)
        interface = usb_device + "/" + posixpath.basename(usb_device) + ":1.0"
        self.device(interface, "usb", "cdc_acm")
        self.tty(interface + "/tty/" + name, interface)

    def uart(self, hardware, bus, driver, name, type_text, line=0):
        self.device(hardware, bus, driver)
        hw = posixpath.basename(hardware)
        port = f"{hardware}/{hw}:0/{hw}:0.{line}"
        self.device(posixpath.dirname(port), "serial-base", "ctrl")
        self.device(port, "serial-base", "port")
        self.tty(port + "/tty/" + name, port)
        self.file(port + "/tty/" + name + "/type", type_text)

    def console(self, name):
        self.tty("sys/devices/virtual/tty/" + name)


USB_HUB = "sys/devices/pci0000:00/0000:00:14.0/usb1"


def host_scans(arrivals=b"\x00", capacity_off=0, capacity_on=0):
    return arrivals + bytes([capacity_off, capacity_on])


def typical_tree():
    t = Tree()
    t.uart("sys/devices/pnp0/00:01", "pnp", "serial", "ttyS0", "4\n")
    t.file("sys/devices/pnp0/00:01/id", "PNP0501\n")
    t.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS1", "0\n", 1)
    t.usb_serial(USB_HUB + "/1-1", "ttyUSB0", "FT232R USB UART\n")
    t.acm(USB_HUB + "/1-1.2", "ttyACM0", None)
    for name in ("tty0", "tty1", "console"):
        t.console(name)
    return t


def host_seeds():
    yield "typical", typical_tree().encode() + host_scans()
    t = typical_tree()
    arriving = Tree(dict(t.places))
    arriving.usb_serial(USB_HUB + "/1-3", "ttyUSB1", "Second\n")
    yield "typical_ports_arrive", t.encode() + host_scans(arriving.encode(first=False), capacity_off=1, capacity_on=5)
    old = Tree()
    old.device("sys/devices/pnp0/00:01", "pnp", "serial")
    old.file("sys/devices/pnp0/00:01/id", "PNP0501\n")
    old.tty("sys/devices/pnp0/00:01/tty/ttyS0", "sys/devices/pnp0/00:01")
    old.file("sys/devices/pnp0/00:01/tty/ttyS0/type", "99\n")
    old.usb_serial(USB_HUB + "/1-1", "ttyUSB0", None, driver="pl2303")
    yield "older_kernel", old.encode() + host_scans()
    odd = Tree()
    odd.usb_serial(USB_HUB + "/1-1", "ttyUSB0", "P" * 5000)
    odd.usb_serial(USB_HUB + "/2-1", "ttyUSB1", "\xff\x00\x01 odd \x80" * 30 + "\n" + "second line")
    odd.usb_serial(USB_HUB + "/3-1", "ttyUSB" + "9" * 200, "FT232R USB UART\n")
    odd.acm(USB_HUB + "/4-1", "ttyACM0", "")
    odd.directory(USB_HUB + "/5-1/product")
    odd.acm(USB_HUB + "/5-1", "ttyACM1", None)
    odd.fifo(USB_HUB + "/6-1/product")
    odd.acm(USB_HUB + "/6-1", "ttyACM2", None)
    odd.directory("sys/devices/virtual/tty/ttyX")
    odd.raw_link("sys/devices/virtual/tty/ttyX/device", "nowhere/at/all")
    odd.raw_link("sys/class/tty/ttyX", "../../devices/virtual/tty/ttyX")
    odd.raw_link("sys/class/tty/ttyLoop", "ttyLoop")
    odd.raw_link("sys/class/tty/ttyA", "ttyB")
    odd.raw_link("sys/class/tty/ttyB", "ttyA")
    odd.directory("sys/class/tty/ttyDir")
    odd.raw_link("sys/class/tty/ttyDir/device", ".")
    odd.raw_link("sys/class/tty/ttyUp", "../../../../../../../../etc")
    odd.raw_link("sys/class/tty/ttyAbs", "/dev/null")
    odd.file("sys/class/tty/ttyS7", "a file, not a link")
    odd.file("dev/ttyS7", "")
    yield "odd_attributes_and_links", odd.encode() + host_scans(capacity_on=3)
    yield "no_sysfs", b"\x01" + Tree(places={"": 0}).encode(first=False) + host_scans()


def output_record(port, name, path, description, usb=0, ids=(0, 0, -1), texts=(b"",) * 5, state=3, holders=(),
                  access=None):
    """A record of the output target: its USB flag and four texts; its
    identity: vendor, product and interface numbers, serial, manufacturer,
    product, location and hardware id; its status: the state (free, busy,
    denied, unknown), the holders (process id, command) and the access note."""
    return (dword(usb) + b"".join(text(t) for t in (port, name, path, description)) +
            b"".join(dword(n & 0xFFFFFFFF) for n in ids) + b"".join(text(t) for t in texts) +
            bytes([state, len(holders)]) + b"".join(dword(pid) + text(command) for pid, command in holders) +
            (b"\x00" if access is None else b"\x01" + text(access)))


def output_seeds():
    usb_path = b"\\\\?\\usb#vid_0403&pid_6001#a1b2c3" + COM_CLASS.encode()
    yield "no_ports", b"\x01"
    yield "typical", b"\x00" + output_record(b"COM1", b"Communications Port (COM1)", b"\\\\.\\COM1",
                                              b"Communications Port", texts=(b"",) * 4 + (b"ACPI\\PNP0501",)) + \
        output_record(b"COM7", b"USB Serial Port (COM7)", usb_path, b"USB Serial Port", usb=1, ids=(0x0403, 0x6001, 0),
                      texts=(b"A50285BI", b"FTDI", b"FT232R USB UART", b"1-1.2:1.0", b"USB\\VID_0403&PID_6001"))
    yield "linux_utf8", b"\x00" + output_record(b"ttyUSB0", "M\u00fcller Ger\u00e4t (ttyUSB0)".encode(),
                                                 b"/dev/ttyUSB0", "Pr\u00fcfadapter \u20ac".encode(), usb=1, state=2,
                                                 access="crw-rw---- root dialout: join dialout\x1b[0m".encode())
    yield "terminal_controls", b"\x00" + output_record(
        b"COM3\x1b[2J", b"\x1b[2J\x1b[HNo Ports found!", b"\x1b]52;c;eA==\x07\r\n   Desk = x",
        b"\x7f\xc2\x85\xc2\x9b", usb=1, ids=(0x0403, 0x6001, 0),
        texts=(b"SER\x1b[8m", b"\x1b]0;title\x07", "Genuine\u2028   Serial = x\u202e".encode(), b"1-1\r", b"\x9b"),
        state=1, holders=((4242, b"evil\x1b[2J\r\n   Status = free"),))
    yield "bidi_and_separators", b"\x00" + output_record(
        b"COM4", "\u202eIDTF \u2066x\u2069 \u061c\u200e\u200f".encode(), "a\u2028b\u2029c".encode(),
        b"\\x1b \\u202e \\")
    yield "invalid_utf8_and_full_fields", b"\x00" + output_record(
        b"x" * 126 + b"\xe2\x82", b"\xc0\xaf\xed\xa0\x80\xf4\x90\x80\x80\xff", b"p" * 128, b"d" * 128)


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds:
        (folder / name).write_bytes(data)


def differences(target, seeds):
    """What differs between the committed seeds of a target and these."""
    folder = HERE / "corpus" / target
    wanted = dict(seeds)
    committed = {path.name for path in folder.iterdir()} if folder.is_dir() else set()
    for name in sorted(committed - wanted.keys()):
        yield f"{target}/{name}: committed, but not written by this script"
    for name, data in sorted(wanted.items()):
        if name not in committed:
            yield f"{target}/{name}: missing"
        elif (folder / name).read_bytes() != data:
            yield f"{target}/{name}: differs from what this script writes"


if __name__ == "__main__":
    targets = {"simulated_machine_fuzzer": simulated_seeds, "setupapi_binding_fuzzer": binding_seeds,
               "host_machine_fuzzer": host_seeds, "output_fuzzer": output_seeds}
    if sys.argv[1:] == ["--check"]:
        found = [line for target, seeds in targets.items() for line in differences(target, seeds())]
        print("\n".join(found) or "every seed is as this script writes it")
        sys.exit(1 if found else 0)
    for target, seeds in targets.items():
        write(target, seeds())
