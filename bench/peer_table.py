#!/usr/bin/python3
# SPDX-License-Identifier: MIT
"""Prints the table of bench/compare-peers from its results.tsv (and the strace
summaries beside it): the figures per tool and tree, the ratios of vestrel_ports
to libserialport, the growth per added port, and the goals."""
import csv
import os
import sys

TOOLS = ["vestrel_ports", "vestrel_json", "libserialport", "pyserial"]
USB_TREES = ["usb0", "usb10", "usb100", "usb1000"]


def load(path):
    with open(path) as f:
        return {(row["tree"], row["tool"]): row for row in csv.DictReader(f, delimiter="\t")}


def number(rows, tree, tool, column):
    return float(rows[(tree, tool)][column])


def strace_calls(path):
    """Calls per system call name in a strace -c summary."""
    calls = {}
    with open(path) as f:
        for line in f:
            fields = line.split()
            if len(fields) >= 5 and fields[-1] not in ("total", "syscall") and fields[3].isdigit():
                calls[fields[-1]] = int(fields[3])
    return calls


def main():
    results = sys.argv[1]
    rows = load(results)
    trees = [t for t in USB_TREES + ["virtual1000"] if (t, TOOLS[0]) in rows]

    print("%-12s %-14s %6s %11s %14s %18s" % ("tree", "tool", "ports", "median ms", "syscalls/scan",
                                             "instructions/scan"))
    for tree in trees:
        for tool in TOOLS:
            r = rows[(tree, tool)]
            print("%-12s %-14s %6s %11.2f %14d %18d" % (tree, tool, r["ports"], float(r["median_ms"]),
                                                       int(r["syscalls"]), int(r["instructions"])))
    for tool in ("vestrel_ports", "vestrel_json"):
        print()
        print("%s / libserialport" % tool)
        print("%-12s %8s %10s %14s" % ("tree", "time", "syscalls", "instructions"))
        for tree in trees:
            print("%-12s %8.2f %10.2f %14.2f" % (tree, *(ratio(rows, tree, tool, c)
                                                          for c in ("median_ms", "syscalls", "instructions"))))

    if "usb0" in trees and "usb1000" in trees:
        print()
        print("per added USB port (usb0 to usb1000)")
        print("%-14s %14s %18s %16s" % ("tool", "syscalls/scan", "instructions/scan", "whole process us"))
        for tool in TOOLS:
            d = [(number(rows, "usb1000", tool, c) - number(rows, "usb0", tool, c)) / 1000
                 for c in ("syscalls", "instructions", "median_ms")]
            print("%-14s %14.1f %18.0f %16.1f" % (tool, d[0], d[1], d[2] * 1000))

        # The command line's scan is one walk of the device tree.
        per_port = (number(rows, "usb1000", "vestrel_ports", "syscalls")
                    - number(rows, "usb0", "vestrel_ports", "syscalls")) / 1000
        print()
        print("goals for vestrel_ports")
        print("  system calls per added USB port and walk: %.2f (at most 8: %s)" % (per_port, verdict(per_port <= 8)))
        if "virtual1000" in trees:
            per_tty = (number(rows, "virtual1000", "vestrel_ports", "syscalls")
                       - number(rows, "usb0", "vestrel_ports", "syscalls")) / 1000
            print("  system calls per tty without hardware and walk: %.2f (at most 1.5: %s)"
                  % (per_tty, verdict(per_tty <= 1.5)))
        goals = [("whole-process time at 1000 USB ports with --json", "usb1000", "vestrel_json", "median_ms", 0.3),
                 ("system calls at 1000 USB ports with --json", "usb1000", "vestrel_json", "syscalls", 0.5),
                 ("whole-process time with no ports", "usb0", "vestrel_ports", "median_ms", 0.9),
                 ("whole-process time at 1000 ttys without hardware", "virtual1000", "vestrel_ports", "median_ms", 1.0)]
        for text, tree, tool, column, most in goals:
            if tree in trees:
                r = ratio(rows, tree, tool, column)
                print("  %s, %s / libserialport: %.2f (at most %.2g: %s)" % (text, tool, r, most, verdict(r <= most)))

        folder = os.path.dirname(results)
        missing = os.path.join(folder, "missing.tsv")
        if os.path.exists(missing):
            with open(missing) as f:
                cost = {(row["tree"], row["tool"]): row for row in csv.DictReader(f, delimiter="\t")}
            goals = [("ten adapters with their ports", "adapters10", 1.5),
                     ("ten adapters and two without a driver, which only the index tells", "adapters10_missing2",
                      None),
                     ("1000 USB devices none of them serial", "mice1000", 2)]
            for text, tree, most in goals:
                if (tree, "vestrel_missing") not in cost:
                    continue
                json_ms = float(cost[(tree, "vestrel_json")]["median_ms"])
                missing_ms = float(cost[(tree, "vestrel_missing")]["median_ms"])
                r = missing_ms / json_ms
                print("  whole-process time at %s, with a real kernel's index, --missing --json / --json: %.2f "
                      "(%.2f ms / %.2f ms, %s / %s system calls; %s)"
                      % (text, r, missing_ms, json_ms, cost[(tree, "vestrel_missing")]["syscalls"],
                         cost[(tree, "vestrel_json")]["syscalls"],
                         "at most %g: %s" % (most, verdict(r <= most)) if most else "no goal"))
                if (tree, "folder_lister_usb") in cost:
                    listing = (float(cost[(tree, "folder_lister_usb")]["median_ms"])
                               - float(cost[(tree, "folder_lister_none")]["median_ms"]))
                    print("    of which the kernel's listing of sys/bus/usb/devices, drivers/usbhid and the hid bus's "
                          "devices alone, as a C program lists them: %.2f ms, so that --json plus that listing is %.2f "
                          "--json" % (listing, (json_ms + listing) / json_ms))
        large, empty = scan_calls(folder, "usb1000"), scan_calls(folder, "usb0")
        print()
        print("vestrel_ports: system calls per added USB port and walk, by name")
        for name in sorted(set(large) | set(empty), key=lambda n: empty.get(n, 0) - large.get(n, 0)):
            d = (large.get(name, 0) - empty.get(name, 0)) / 1000
            if d:
                print("  %-14s %6.2f" % (name, d))


def scan_calls(folder, tree):
    """System calls of one vestrel_ports scan by name: two scans less one."""
    one = strace_calls(os.path.join(folder, tree + ".vestrel_ports.strace1"))
    two = strace_calls(os.path.join(folder, tree + ".vestrel_ports.strace2"))
    return {name: two.get(name, 0) - one.get(name, 0) for name in set(one) | set(two)}


def ratio(rows, tree, tool, column):
    peer = number(rows, tree, "libserialport", column)
    return number(rows, tree, tool, column) / peer if peer else float("nan")


def verdict(met):
    return "met" if met else "MISSED"


if __name__ == "__main__":
    main()
