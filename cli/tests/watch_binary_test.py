#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vestrel_ports --watch as a shell or a script meets it, over the fixture
ports: each entry reaches a pipe at once, the ending signals give status 0,
and an output that can no longer be written gives status 1, not a SIGPIPE
death.

    watch_binary_test.py <vestrel_ports over the fixture ports>
"""
import json
import os
import select
import signal
import subprocess
import sys
import time
import unittest

program = None
TIMEOUT = 10


class Watch(unittest.TestCase):
    def start(self, *args, stdout=subprocess.PIPE):
        process = subprocess.Popen([program, '--watch', *args], stdin=subprocess.DEVNULL, stdout=stdout,
                                   stderr=subprocess.PIPE)
        self.addCleanup(self.end, process)
        return process

    @staticmethod
    def end(process):
        if process.poll() is None:
            process.kill()
        process.wait()
        for stream in (process.stdout, process.stderr):
            if stream:
                stream.close()

    def read_lines(self, process, count):
        """The first lines, read while the watch runs: they were flushed, not left in a buffer."""
        lines, data, deadline = [], b'', time.monotonic() + TIMEOUT
        while len(lines) < count:
            left = deadline - time.monotonic()
            self.assertGreater(left, 0, f'only {lines} within {TIMEOUT} s')
            ready, _, _ = select.select([process.stdout], [], [], left)
            if ready:
                chunk = os.read(process.stdout.fileno(), 4096)
                self.assertTrue(chunk, f'the output ended after {lines}')
                data += chunk
                *complete, data = data.split(b'\n')
                lines += [line.decode('utf-8') for line in complete]
        self.assertIsNone(process.poll(), 'the watch ended by itself')
        return lines

    def test_json_lines_of_the_ports_present_then_sigint_ends_it_with_status_0(self):
        process = self.start('--json')
        entries = [json.loads(line) for line in self.read_lines(process, 2)]
        self.assertEqual([(e['event'], e['port']) for e in entries], [('present', 'COM1'), ('present', 'COM4')])
        self.assertEqual(list(entries[0])[:3], ['event', 'time', 'port'])
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(TIMEOUT), 0)
        self.assertEqual(process.stderr.read(), b'')

    def test_the_filters_apply(self):
        process = self.start('--json', '--usb')
        entries = [json.loads(line) for line in self.read_lines(process, 1)]
        self.assertEqual([(e['event'], e['port']) for e in entries], [('present', 'COM4')])
        time.sleep(0.3)
        process.send_signal(signal.SIGINT)
        self.assertEqual(process.wait(TIMEOUT), 0)
        self.assertEqual(process.stdout.read(), b'', 'a port the filter does not pass')

    def test_each_ending_signal_gives_status_0(self):
        for sig, interval in ((signal.SIGTERM, '86400'), (signal.SIGHUP, '0.1'), (signal.SIGINT, '2')):
            with self.subTest(signal=sig.name):
                process = self.start('--interval', interval)
                lines = self.read_lines(process, 2)
                self.assertRegex(lines[0], r'^\d\d:\d\d:\d\d\.\d{3} = COM1  ')
                self.assertRegex(lines[1], r'^\d\d:\d\d:\d\d\.\d{3} = COM4  USB Serial Port \(COM4\)  ')
                time.sleep(0.3)  # a few rescans of the shortest period, which report nothing new
                process.send_signal(sig)
                self.assertEqual(process.wait(TIMEOUT), 0)
                self.assertEqual(process.stdout.read(), b'', 'lines after the ports present')

    def test_a_reader_that_goes_away_ends_it_with_status_1(self):
        process = self.start('--interval', '86400')
        self.read_lines(process, 2)
        process.stdout.close()
        # Noticed at once, although nothing is left to write for a day.
        self.assertEqual(process.wait(TIMEOUT), 1, 'a negative status is death by that signal')

    def test_an_output_that_cannot_be_written_ends_it_with_status_1(self):
        with open('/dev/full', 'wb') as full:
            process = self.start(stdout=full)
            self.assertEqual(process.wait(TIMEOUT), 1)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
