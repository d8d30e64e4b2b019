#!/usr/bin/python3
"""Writes the seed corpora of the simulated machine and binding fuzz targets.

The seeds are committed; run this by hand after changing machine_decoder.cpp,
whose reading order the encoders below follow step by step.
"""
import pathlib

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


def write(target, seeds):
    folder = HERE / "corpus" / target
    folder.mkdir(parents=True, exist_ok=True)
    for name, data in seeds:
        (folder / name).write_bytes(data)


if __name__ == "__main__":
    write("simulated_machine_fuzzer", simulated_seeds())
    write("setupapi_binding_fuzzer", binding_seeds())
