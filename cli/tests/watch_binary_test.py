#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vestrel_ports --watch as a shell or a script meets it, over the fixture
ports: each entry reaches a pipe at once, the ending signals give status 0,
also while a reader leaves the output full, and an output that can no longer
be written, or was closed from the start, gives status 1, not a SIGPIPE
death nor a watch that runs on.

    watch_binary_test.py <vestrel_ports over the fixture ports>
"""
import ctypes
import fcntl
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
CLONE_NEWNET = 0x40000000


def full_pipe():
    """A pipe of one page, filled, whose write end then blocks as with a reader that takes nothing."""
    read_end, write_end = os.pipe()
    fcntl.fcntl(write_end, fcntl.F_SETPIPE_SZ, 4096)
    os.set_blocking(write_end, False)
    try:
        while True:
            os.write(write_end, b'x' * 4096)
    except BlockingIOError:
        pass
    os.set_blocking(write_end, True)
    return read_end, write_end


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

    def test_each_json_line_holds_the_ports_json_object(self):
        listed = subprocess.run([program, '--json'], capture_output=True, check=True, timeout=TIMEOUT).stdout
        by_path = {port['path']: port for port in json.loads(listed)}
        process = self.start('--json')
        for line in self.read_lines(process, 2):
            entry = json.loads(line)
            del entry['event'], entry['time']
            with self.subTest(port=entry['port']):
                self.assertEqual(list(entry.items()), list(by_path[entry['path']].items()))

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

    def wait_until_blocked_in_write(self, process):
        """Until the watch sleeps in its write to a full pipe; where the kernel does not say, a while."""
        started, told = time.monotonic(), False
        while time.monotonic() < started + TIMEOUT:
            self.assertIsNone(process.poll(), 'the watch ended by itself')
            try:
                with open(f'/proc/{process.pid}/wchan') as wchan:
                    where = wchan.read()
            except OSError:
                where = ''
            if 'pipe_write' in where:
                return
            told = told or where not in ('', '0')
            if not told and time.monotonic() > started + 1:
                return
            time.sleep(0.01)
        self.fail('the watch never wrote to its full output')

    def test_each_ending_signal_gives_status_0_while_a_reader_leaves_the_output_full(self):
        for sig in (signal.SIGTERM, signal.SIGINT, signal.SIGHUP):
            with self.subTest(signal=sig.name):
                read_end, write_end = full_pipe()
                self.addCleanup(os.close, read_end)
                process = self.start('--interval', '0.1', stdout=write_end)
                os.close(write_end)
                self.wait_until_blocked_in_write(process)
                process.send_signal(sig)
                try:
                    status = process.wait(TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail(f'{sig.name} did not end a watch blocked in its write')
                self.assertEqual(status, 0)
                self.assertEqual(process.stderr.read(), b'')

    def test_closed_standard_streams_take_none_of_its_descriptors_and_a_closed_output_is_status_1(self):
        """A descriptor of its own at 1 would take the lines instead, and the watch would run on."""
        libc = ctypes.CDLL(None, use_errno=True)

        def close_in_child(closed):
            # A network of its own where it may be had: a line written into a
            # uevent socket goes to the kernel, which passes it on to root's listeners.
            libc.unshare(CLONE_NEWNET)
            for fd in closed:
                os.close(fd)

        for closed in ((1,), (1, 2), (0, 1), (0, 1, 2)):
            with self.subTest(closed=closed):
                process = subprocess.Popen([program, '--watch', '--interval', '0.1'], stdin=subprocess.DEVNULL,
                                           stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL,
                                           preexec_fn=lambda: close_in_child(closed))
                self.addCleanup(self.end, process)
                try:
                    status = process.wait(TIMEOUT)
                except subprocess.TimeoutExpired:
                    self.fail('a watch with its standard output closed runs on')
                self.assertEqual(status, 1)

    def test_an_output_that_cannot_be_written_ends_it_with_status_1(self):
        with open('/dev/full', 'wb') as full:
            process = self.start(stdout=full)
            self.assertEqual(process.wait(TIMEOUT), 1)


if __name__ == '__main__':
    if len(sys.argv) != 2:
        sys.exit(__doc__)
    program = sys.argv[1]
    unittest.main(argv=sys.argv[:1])
