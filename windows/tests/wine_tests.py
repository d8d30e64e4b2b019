#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""The 32-bit Windows programs under Wine, on every Windows generation that
the enumeration tells apart, and the window end to end.

    wine_tests.py <cross build folder> <work folder> [test name ...]

Each run makes a fresh Wine prefix in the work folder and an Xvfb display of
its own (the first free one of :61 to :69), and ends both when it is done.
Fixtures use obviously fake device ids and go in through the system's own
interfaces: SetupAPI (install_devices.exe), the registry (reg.exe), and the
prefix's dosdevices links for COM device names.
"""
import json
import os
import pathlib
import re
import shutil
import signal
import subprocess
import sys
import time
import unittest
import zipfile



class Build:
    """The programs and the test helpers as the cross build leaves them."""

    def __init__(self, folder):
        self.folder = folder
        self.gui = folder / 'dist' / 'vestrel_gui.exe'
        self.ports = folder / 'dist' / 'vestrel_ports.exe'
        self.install_devices = folder / 'windows' / 'tests' / 'install_devices.exe'
        self.inspect_window = folder / 'windows' / 'tests' / 'inspect_window.exe'
        self.console_capture = folder / 'windows' / 'tests' / 'console_capture.exe'
        self.file_version = folder / 'windows' / 'tests' / 'file_version.exe'
        self.hold_port = folder / 'windows' / 'tests' / 'hold_port.exe'
        # The project's version, as CMakeLists.txt states it.
        cache = (folder / 'CMakeCache.txt').read_text()
        self.version = re.search(r'^CMAKE_PROJECT_VERSION:STATIC=(.*)$', cache, re.MULTILINE).group(1)


build = None  # set from the command line
work = None

TITLE = 'Locate COM/USB-Ports'
# The first start of a program in a fresh prefix is the slow one.
WINE_TIMEOUT = 180


class Wine:
    """A prefix of its own with a persistent wineserver, on a display of its own.

    The server stays up for the whole run, so the system services, and with
    them the mount manager, start once: it links the host's serial devices to
    COM names when it starts, and links a test sets afterwards stay as set.
    """

    def __init__(self, work):
        self.work = work
        self.prefix = work / 'prefix'
        self.display = None
        self.xvfb = None
        self.env = None
        self.code_page = None

    def start(self):
        self.work.mkdir(parents=True, exist_ok=True)
        self.env = dict(os.environ, WINEPREFIX=str(self.prefix), WINEDEBUG='-all', LC_ALL='C.UTF-8',
                        # No Mono or Gecko: their installers would ask to download.
                        WINEDLLOVERRIDES='mscoree,mshtml=')
        if self.prefix.exists():
            self._stop_server()  # of a run that was interrupted
            shutil.rmtree(self.prefix)
        self.prefix.mkdir()
        self._start_display()
        self.env['DISPLAY'] = f':{self.display}'
        subprocess.run(['wineserver', '-p'], env=self.env, stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL, check=True)
        self.run(['wineboot', '-i'])
        self.code_page = self._ansi_code_page()

    def stop(self):
        if self.env is not None:
            self._stop_server()
        if self.xvfb is not None:
            self.xvfb.terminate()
            self.xvfb.wait(timeout=30)

    def _stop_server(self):
        for option in ('-k', '-w'):
            subprocess.run(['wineserver', option], env=self.env, stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def _start_display(self):
        for display in range(61, 70):
            if os.path.exists(f'/tmp/.X{display}-lock') or os.path.exists(f'/tmp/.X11-unix/X{display}'):
                continue
            self.xvfb = subprocess.Popen(['Xvfb', f':{display}', '-screen', '0', '1024x768x24', '-nolisten', 'tcp'],
                                         stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
            for _ in range(100):
                if os.path.exists(f'/tmp/.X11-unix/X{display}'):
                    self.display = display
                    return
                if self.xvfb.poll() is not None:
                    break
                time.sleep(0.1)
            self.xvfb.kill()
            self.xvfb.wait()
            self.xvfb = None
        raise RuntimeError('no free X display among :61 to :69')

    def run(self, command, overrides=None, check=True):
        """Runs a command to its end and returns its exit code and output.

        The output goes through files, not pipes: Wine's system processes,
        started by the first program, would inherit a pipe and hold it open.
        """
        env = dict(self.env, **(overrides or {}))
        with open(self.work / 'stdout', 'w+b') as stdout, open(self.work / 'stderr', 'w+b') as stderr:
            returncode = subprocess.run(command, env=env, stdin=subprocess.DEVNULL, stdout=stdout, stderr=stderr,
                                        timeout=WINE_TIMEOUT).returncode
            stdout.seek(0)
            stderr.seek(0)
            result = subprocess.CompletedProcess(command, returncode, stdout.read(), stderr.read())
        if check and result.returncode != 0:
            raise AssertionError(f'{command} exited with {result.returncode}: {result.stderr.decode(errors="replace")}')
        return result

    def wine(self, program, *args, **kwargs):
        return self.run(['wine', str(program), *args], **kwargs)

    def popen(self, program, *args):
        return subprocess.Popen(['wine', str(program), *args], env=self.env,
                                stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def set_version(self, program, version):
        """Wine's per-program Windows version ("win10", "nt40", "win98")."""
        self.wine('reg', 'add', rf'HKCU\Software\Wine\AppDefaults\{program.name}', '/v', 'Version', '/d', version,
                  '/f')

    def _ansi_code_page(self):
        """The codec of the system's ANSI code page, which the reports are in."""
        output = self.wine('reg', 'query', r'HKLM\System\CurrentControlSet\Control\Nls\CodePage', '/v', 'ACP').stdout
        return 'cp' + re.search(rb'ACP\s+REG_SZ\s+(\d+)', output).group(1).decode()

    @property
    def dosdevices(self):
        return self.prefix / 'dosdevices'


wine = None


def setUpModule():
    global wine
    wine = Wine(work)
    try:
        wine.start()
        # As the prefix made it, before any fixture: Wine's own ports.
        PREFIX_SERIALCOMM.update(serialcomm_values())
        install_fixture_devices()
    except BaseException:
        # unittest skips tearDownModule when setUpModule fails.
        wine.stop()
        raise


def tearDownModule():
    if wine is not None:
        wine.stop()


# 300 characters: more than the first read of a name takes.
LONG_NAME = ('Fake port with a friendly name of 300 characters (COM24) ' + '0123456789' * 30)[:300]
LONG_PATH_ID = r'BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_VID&0001005D_PID&0002\8&2B6C3F1A&0&001A7DDA7113_C00000000'
# A paired Bluetooth device's two ports: the outgoing one, named after the
# device's address, and the incoming one, whose address is all zeros. Windows
# keeps the device's name, as it told it in UTF-8, under its address.
BLUETOOTH_OUT_ID = r'BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1F2E3D4C&0&98D331FC1234_C00000000'
BLUETOOTH_IN_ID = r'BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0000\7&1F2E3D4C&0&000000000000_00000000'
BLUETOOTH_NAME = 'HC-05 Prüfgerät'
BLUETOOTH_KEY = r'HKLM\SYSTEM\CurrentControlSet\Services\BTHPORT\Parameters\Devices\98d331fc1234'

# The COM-port device interfaces of the fixture, installed once for the run.
# "listed" is whether the report shows the device; "usb" its USB flag.
FIXTURE_DEVICES = [
    # USB from the interface path, which SetupAPI makes from the instance id.
    dict(id=r'USB\VID_FAKE&PID_0001\VESTREL_FAKE_1', friendly='Fake USB Serial Port (COM11)',
         description='Fake USB Serial Port', portname='COM11', listed=True, usb=1, service='VestrelSer',
         provider='Vestrel Test Drivers', driverversion='1.2.3.4', driverdate='6-17-2021',
         driver=dict(driver='VestrelSer', driver_provider='Vestrel Test Drivers', driver_version='1.2.3.4',
                     driver_date='2021-06-17')),
    # USB from location information that begins "USB".
    dict(id=r'ROOT\VESTREL_FAKE\0002', friendly='Fake Hub Serial Port (COM12)', description='Fake hub serial port',
         location='USB Serial Converter', portname='COM12', listed=True, usb=1),
    # The same letters in lower case are no USB location.
    dict(id=r'ROOT\VESTREL_FAKE\0003', friendly='Fake Communications Port (COM13)',
         description='Fake communications port', location='usb, lower case', portname='COM13', listed=True, usb=0),
    dict(id=r'ROOT\VESTREL_FAKE\0004', description='Fake port without a friendly name', portname='COM14',
         listed=False),
    dict(id=r'ROOT\VESTREL_FAKE\0005', friendly='Fake port without a description (COM15)', portname='COM15',
         listed=False),
    # A hardware key without "PortName": listed with an empty port name.
    dict(id=r'ROOT\VESTREL_FAKE\0006', friendly='Fake port without a port name',
         description='Fake port without a port name', devkey=True, listed=True, usb=0),
    # Text outside ASCII, in the system's ANSI code page on the way.
    dict(id=r'ROOT\VESTREL_FAKE\0007', friendly='Serielles Gerät (COM17)', description='Prüfadapter für Ports',
         portname='COM17', listed=True, usb=0),
    # An interface path longer than the 127 characters a record holds, as a
    # Bluetooth serial port has: stored cut.
    dict(id=LONG_PATH_ID, friendly='Standard Serial over Bluetooth link (COM18)',
         description='Standard Serial over Bluetooth link', portname='COM18', listed=True, usb=0,
         names=dict(bluetooth_address='00:1a:7d:da:71:13'), long='   Bluetooth = 00:1a:7d:da:71:13'),
    dict(id=BLUETOOTH_OUT_ID, friendly='Standard Serial over Bluetooth link (COM25)',
         description='Standard Serial over Bluetooth link', portname='COM25', listed=True, usb=0,
         names=dict(bluetooth_address='98:d3:31:fc:12:34', bluetooth_name=BLUETOOTH_NAME),
         long=f'   Bluetooth = 98:d3:31:fc:12:34 {BLUETOOTH_NAME}'),
    dict(id=BLUETOOTH_IN_ID, friendly='Standard Serial over Bluetooth link (COM26)',
         description='Standard Serial over Bluetooth link', portname='COM26', listed=True, usb=0,
         long='   Bluetooth = incoming'),
    # Controls in device text: escaped in the report and the window, \uXXXX in JSON.
    dict(id=r'ROOT\VESTREL_FAKE\0008', friendly='Fake \x1b[2J\x1b[Hport\r   Desk = forged (COM19)',
         description='Fake port\x7f\\x41', portname='COM19', listed=True, usb=0),
    # A name read whole and cut to the 127 characters a record holds.
    dict(id=r'ROOT\VESTREL_FAKE\0009', friendly=LONG_NAME, description='Fake port with a long name',
         portname='COM24', listed=True, usb=0),
    # USB identities: "identity" is what --json tells beyond the record.
    dict(id=r'USB\VID_2341&PID_0043\85736323838351F0E1F1', friendly='USB Serial Device (COM21)',
         description='USB Serial Device', hwid=[r'USB\VID_2341&PID_0043&REV_0001', r'USB\VID_2341&PID_0043'],
         mfg='Vestrel Test Boards', portname='COM21', listed=True, usb=1,
         identity=dict(vid='2341', pid='0043', serial_number='85736323838351F0E1F1', manufacturer='Vestrel Test Boards',
                       product=None, interface=None, location=None,
                       hwid='USB VID:PID=2341:0043 SER=85736323838351F0E1F1')),
    # The FTDI driver's channel letter after the serial: B is interface 1.
    dict(id=r'FTDIBUS\VID_0403+PID_6010+VESTREL1B\0000', friendly='USB Serial Port (COM22)',
         description='USB Serial Port', hwid=[r'FTDIBUS\COMPORT&VID_0403&PID_6010'], mfg='FTDI', portname='COM22',
         listed=True, usb=0,
         identity=dict(vid='0403', pid='6010', serial_number='VESTREL1', manufacturer='FTDI', product=None,
                       interface=1, location=None, hwid='USB VID:PID=0403:6010 SER=VESTREL1')),
    # An instance id with '&' was made by Windows: the device has no serial.
    dict(id=r'USB\VID_1A86&PID_7523\5&1C6B1AD0&0&2', friendly='USB-SERIAL CH340 (COM23)',
         description='USB-SERIAL CH340', hwid=[r'USB\VID_1A86&PID_7523&REV_0264', r'USB\VID_1A86&PID_7523'],
         mfg='wch.cn', portname='COM23', listed=True, usb=1,
         identity=dict(vid='1a86', pid='7523', serial_number=None, manufacturer='wch.cn', product=None,
                       interface=None, location=None, hwid='USB VID:PID=1a86:7523')),
]
RECORD_KEYS = ('port', 'name', 'path', 'description', 'usb')
DRIVER_KEYS = ('driver', 'driver_provider', 'driver_version', 'driver_date')
IDENTITY_KEYS = ('vid', 'pid', 'serial_number', 'manufacturer', 'product', 'interface', 'location', 'hwid')
NAME_KEYS = ('interface_name', 'by_id', 'by_path', 'bluetooth_address', 'bluetooth_name')
interface_paths = {}  # instance id -> the interface path the system made
PREFIX_SERIALCOMM = {}  # device name -> port name, as the fresh prefix's SERIALCOMM holds them
SERIALCOMM = r'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM'


def serialcomm_values():
    """SERIALCOMM's values as reg.exe lists them: device name -> port name."""
    result = wine.wine('reg', 'query', SERIALCOMM, check=False)
    if result.returncode != 0:
        return {}
    text = result.stdout.decode(wine.code_page or 'ascii', errors='replace')
    return dict(re.findall(r'^ +(\S+) +REG_SZ +(.*?)\r?$', text, re.MULTILINE))


def number_order(name):
    """COM2 before COM10."""
    return [int(part) if part.isdigit() else part for part in re.split(r'(\d+)', name)]


def serialcomm_records(values, claimed=None):
    """The records of ports that SERIALCOMM alone names, in number order:
    named after the port, described by SERIALCOMM's device name, unless
    claimed gives the record of the device whose port it is."""
    records = {port: record(port, description=device) for device, port in values.items()}
    records.update(claimed or {})
    return [records[port] for port in sorted(records, key=number_order)]


def install_fixture_devices():
    args = []
    for device in FIXTURE_DEVICES:
        args += ['device', device['id']]
        for key in ('friendly', 'description', 'location', 'mfg', 'portname', 'service', 'provider', 'driverversion',
                    'driverdate'):
            if key in device:
                args.append(f'{key}={device[key]}')
        args += [f'hwid={hwid}' for hwid in device.get('hwid', [])]
        if device.get('devkey'):
            args.append('devkey')
    output = wine.wine(build.install_devices, *args).stdout.decode('utf-8')
    for line in output.splitlines():
        kind, instance_id, path = line.split('\t')
        if kind == 'interface':
            interface_paths[instance_id] = path
    # The paired device's name, NUL-terminated as Windows may store it.
    wine.wine('reg', 'add', BLUETOOTH_KEY, '/v', 'Name', '/t', 'REG_BINARY', '/d',
              BLUETOOTH_NAME.encode('utf-8').hex() + '00', '/f')


def shown(text):
    """Device text as the report and the window show it: controls, DEL, C1,
    bidirectional controls and separators as \\xHH or \\uHHHH, and a backslash
    that would read as such an escape as \\x5c."""
    hidden = lambda c: (c < 0x20 or 0x7f <= c <= 0x9f or c in (0x061c, 0x200e, 0x200f, 0x2028, 0x2029)
                        or 0x202a <= c <= 0x202e or 0x2066 <= c <= 0x2069)
    out = []
    for i, char in enumerate(text):
        code = ord(char)
        if hidden(code):
            out.append(f'\\x{code:02x}' if code < 0x80 else f'\\u{code:04x}')
        elif char == '\\' and re.match(r'x[0-9a-fA-F]{2}|u[0-9a-fA-F]{4}', text[i + 1:]):
            out.append('\\x5c')
        else:
            out.append(char)
    return ''.join(out)


def report_of(lines):
    """The records of a report, checking its frame: numbered blocks of seven
    lines, then "*** END ***"; or "No Ports found!" alone (None)."""
    if lines == ['No Ports found!']:
        return None
    if not lines or lines[-1] != '*** END ***':
        raise AssertionError(f'the report does not end with "*** END ***": {lines}')
    body = lines[:-1]
    if len(body) % 7:
        raise AssertionError(f'the report is not made of seven-line blocks: {lines}')
    records = []
    pattern = re.compile(r'   Port = (.*)\n   Name = (.*)\n   Path = (.*)\n   Desk = (.*)\n   USB = (\d+)\n\Z')
    for start in range(0, len(body), 7):
        number = start // 7 + 1
        block = body[start:start + 7]
        match = pattern.match('\n'.join(block[1:]))
        if block[0] != f'{number}. Port' or match is None:
            raise AssertionError(f'block {number} is malformed: {block}')
        records.append(dict(zip(('port', 'name', 'path', 'description', 'usb'), match.groups())))
        records[-1]['usb'] = int(records[-1]['usb'])
    return records


def long_blocks(lines):
    """The lines of each port's block of a --long report, by the path it shows."""
    blocks, block = {}, None
    for line in lines:
        if re.fullmatch(r'\d+\. Port', line):
            block = []
        elif block is not None and line == '':
            path = next((item[len('   Path = '):] for item in block if item.startswith('   Path = ')), None)
            blocks[path] = block
            block = None
        elif block is not None:
            block.append(line)
    return blocks


def record(port, name=None, path=None, description='', usb=0):
    """A record as the report shows it; the legacy strategies name the
    device path after the port and take the port name for a missing name."""
    return dict(port=port, name=name if name is not None else port, path=path or '\\\\.\\' + port,
                description=description, usb=usb)


class ReportCase(unittest.TestCase):
    def ports_report(self, *args, overrides=None):
        result = wine.wine(build.ports, *args, overrides=overrides)
        return report_of(result.stdout.decode(wine.code_page).splitlines())


class ImportTables(unittest.TestCase):
    """Each program is one file for a bare Windows: it imports system DLLs
    only, and not setupapi.dll, which the enumeration loads when it runs."""

    # DLLs of every Windows since XP, where the toolkit's support begins.
    SYSTEM_DLLS = {'advapi32.dll', 'comctl32.dll', 'comdlg32.dll', 'gdi32.dll', 'kernel32.dll', 'msvcrt.dll',
                   'ole32.dll', 'oleacc.dll', 'oleaut32.dll', 'rpcrt4.dll', 'shell32.dll', 'shlwapi.dll',
                   'user32.dll', 'uxtheme.dll', 'version.dll', 'winmm.dll', 'winspool.drv', 'ws2_32.dll'}

    def headers(self, program):
        return subprocess.run(['i686-w64-mingw32-objdump', '-p', str(program)], capture_output=True, text=True,
                              check=True).stdout

    def test_slash_question_mark_is_help(self):
        asked = wine.wine(build.ports, '/?')
        self.assertEqual(asked.returncode, 0)
        self.assertEqual(asked.stdout, wine.wine(build.ports, '--help').stdout)
        self.assertIn(b'usage: vestrel_ports', asked.stdout)

    def test_programs_import_only_system_dlls(self):
        for program, subsystem in ((build.gui, 'Windows GUI'), (build.ports, 'Windows CUI')):
            with self.subTest(program=program.name):
                headers = self.headers(program)
                dlls = {name.lower() for name in re.findall(r'DLL Name: (\S+)', headers)}
                self.assertIn('kernel32.dll', dlls)
                self.assertNotIn('setupapi.dll', dlls)
                self.assertLessEqual(dlls, self.SYSTEM_DLLS, 'imports beyond the system DLLs')
                self.assertRegex(headers, rf'Subsystem\s+\S+\s+\({subsystem}\)')

    def test_window_carries_the_common_controls_manifest(self):
        self.assertIn(b'Microsoft.Windows.Common-Controls', build.gui.read_bytes())


LICENSE_COPYRIGHT = re.search(r'^Copyright .*$', (pathlib.Path(__file__).resolve().parents[2] / 'LICENSE').read_text(),
                              re.MULTILINE).group(0)


class VersionResource(unittest.TestCase):
    """Both programs carry the project's version where Explorer's file
    properties read it: the fixed numbers and the strings of the language
    that the resource's translation names."""

    def test_programs_carry_the_project_version(self):
        numbers = '.'.join((build.version.split('.') + ['0'] * 4)[:4])
        for program in (build.gui, build.ports):
            with self.subTest(program=program.name):
                output = wine.wine(build.file_version, program).stdout.decode('utf-8')
                facts = dict(line.split('\t', 1) for line in output.splitlines())
                self.assertEqual(facts.get('fixed'), f'{numbers} {numbers}')
                self.assertEqual(facts.get('translation'), '040904b0', 'U.S. English in Unicode')
                self.assertEqual(facts.get('FileVersion'), build.version)
                self.assertEqual(facts.get('ProductVersion'), build.version)
                self.assertEqual(facts.get('ProductName'), 'vestrel')
                self.assertEqual(facts.get('OriginalFilename'), program.name)
                self.assertEqual(facts.get('LegalCopyright'), f'{LICENSE_COPYRIGHT}, MIT License')
                self.assertTrue(facts.get('FileDescription'), 'Explorer shows the description as the name')


class Download(unittest.TestCase):
    """vestrel-<version>-win32.zip: one folder with both programs as built,
    and the texts a Windows user reads, with Windows line ends."""

    def setUp(self):
        path = build.folder / f'vestrel-{build.version}-win32.zip'
        with zipfile.ZipFile(path) as archive:
            self.files = {info.filename: archive.read(info) for info in archive.infolist()}
        self.folder = f'vestrel-{build.version}-win32/'

    def text(self, name):
        data = self.files[self.folder + name]
        self.assertNotRegex(data, rb'(?<!\r)\n', f'{name} has a line end without CR')
        return data.decode('utf-8-sig')

    def test_zip_holds_the_programs_and_their_texts(self):
        names = {'vestrel_gui.exe', 'vestrel_ports.exe', 'README.txt', 'LICENSE.txt', 'THIRD-PARTY-NOTICES.txt'}
        self.assertEqual(set(self.files), {self.folder + name for name in names})
        for program in (build.gui, build.ports):
            with self.subTest(program=program.name):
                self.assertEqual(self.files[self.folder + program.name], program.read_bytes())

    def test_readme_tells_what_each_program_does_where_it_runs_and_what_verify_does(self):
        readme = self.text('README.txt')
        self.assertTrue(readme.startswith(f'vestrel {build.version} for Windows'))
        for needed in ('vestrel_gui.exe', 'vestrel_ports.exe', 'Windows XP', 'Windows 2000', '--verify', 'DTR',
                       'reset'):
            with self.subTest(needed=needed):
                self.assertIn(needed, readme)

    def test_licence_and_notices_of_what_is_linked_in(self):
        self.assertIn('MIT License', self.text('LICENSE.txt'))
        notices = self.text('THIRD-PARTY-NOTICES.txt')
        for needed in ('wxWindows Library Licence, Version 3.1', 'Copyright: 1997', 'mingw-w64',
                       'License: ZPL-2.1', 'GCC RUNTIME LIBRARY EXCEPTION', 'libstdc++-v3',
                       'GNU GENERAL PUBLIC LICENSE'):
            with self.subTest(needed=needed):
                self.assertIn(needed, notices)


class DeviceInterfaces(ReportCase):
    """Windows 2000 and later: the COM-port interfaces of the device database."""

    def setUp(self):
        wine.set_version(build.ports, 'win10')

    def expected(self, device, escape=shown):
        return record(*map(escape, (device.get('portname', ''), device['friendly'][:127],
                                    interface_paths[device['id']][:127], device['description'][:127])), device['usb'])

    def test_report_lists_devices_with_names(self):
        records = self.ports_report()
        by_path = {r['path']: r for r in records or []}
        for device in FIXTURE_DEVICES:
            with self.subTest(device=device['id']):
                path = interface_paths[device['id']][:127]
                if device['listed']:
                    self.assertEqual(by_path.get(path), self.expected(device))
                else:
                    self.assertNotIn(path, by_path)
        # After the interfaces' ports, the prefix's own, which only SERIALCOMM names.
        walked = sum(d['listed'] for d in FIXTURE_DEVICES)
        self.assertEqual((records or [])[walked:], serialcomm_records(PREFIX_SERIALCOMM))

    def test_json_report_holds_the_same_records_as_unicode(self):
        result = wine.wine(build.ports, '--json')
        records = {r['path']: r for r in json.loads(result.stdout.decode('utf-8'))}
        for device in (d for d in FIXTURE_DEVICES if d['listed']):
            with self.subTest(device=device['id']):
                expected = self.expected(device, escape=str)
                expected['usb'] = expected['usb'] == 1
                found = records.get(expected['path'], {})
                # The record's keys; the identity's keys follow them.
                self.assertEqual(list(found)[:len(RECORD_KEYS)], list(RECORD_KEYS))
                self.assertEqual({key: found.get(key) for key in expected}, expected)
        self.assertEqual(len(records), sum(d['listed'] for d in FIXTURE_DEVICES) + len(PREFIX_SERIALCOMM))

    def test_json_escapes_controls(self):
        text = wine.wine(build.ports, '--json').stdout.decode('utf-8')
        self.assertIn(r'"Fake \u001b[2J\u001b[Hport\u000d   Desk = forged (COM19)"', text)
        self.assertNotRegex(text.replace('\r\n', '\n'), '[\x00-\x09\x0b-\x1f\x7f]')

    # Programs reading a file or a pipe on Windows expect the ANSI code page.
    def test_text_report_into_a_file_is_in_the_ansi_code_page(self):
        output = wine.wine(build.ports).stdout
        self.assertIn('   Name = Serielles Gerät (COM17)'.encode(wine.code_page), output)
        self.assertNotRegex(output.replace(b'\r\n', b'\n'), b'[\x00-\x09\x0b-\x1f\x7f]')

    # The console gets wide characters: bytes would be read in the OEM code page.
    def test_console_shows_names_as_the_report_has_them(self):
        screen = wine.wine(build.console_capture, build.ports).stdout.decode('utf-8').splitlines()
        self.assertEqual(screen[-1], 'exit\t0')
        report = wine.wine(build.ports).stdout.decode(wine.code_page).splitlines()
        self.assertIn('   Name = Serielles Gerät (COM17)', screen)
        self.assertIn('   Desk = Prüfadapter für Ports', screen)
        # A screen keeps no trailing spaces.
        self.assertEqual(screen[:-1], [line.rstrip(' ') for line in report])

    def test_json_tells_each_usb_identity_from_the_device_ids(self):
        result = wine.wine(build.ports, '--json')
        records = {r['path']: r for r in json.loads(result.stdout.decode('utf-8'))}
        for device in FIXTURE_DEVICES:
            with self.subTest(device=device['id']):
                found = records.get(interface_paths[device['id']][:127])
                if found is None:
                    self.assertFalse(device['listed'])
                    continue
                # Every key is there after the record's own, null when unknown.
                self.assertEqual(list(found), list(RECORD_KEYS + IDENTITY_KEYS + NAME_KEYS + DRIVER_KEYS))
                if 'identity' in device:
                    self.assertEqual({key: found[key] for key in IDENTITY_KEYS}, device['identity'])
                self.assertEqual({key: found[key] for key in DRIVER_KEYS},
                                 dict.fromkeys(DRIVER_KEYS) | device.get('driver', {}))

    def test_json_and_long_tell_each_bluetooth_ports_far_end(self):
        result = wine.wine(build.ports, '--json')
        records = {r['path']: r for r in json.loads(result.stdout.decode('utf-8'))}
        listed = [d for d in FIXTURE_DEVICES if d['listed']]
        for device in listed:
            with self.subTest(device=device['id'], output='--json'):
                found = records.get(interface_paths[device['id']][:127], {})
                expected = dict.fromkeys(NAME_KEYS) | device.get('names', {})
                self.assertEqual({key: found.get(key, 'absent') for key in NAME_KEYS}, expected)
        blocks = long_blocks(wine.wine(build.ports, '--long').stdout.decode(wine.code_page).splitlines())
        self.assertEqual(len(blocks), len(listed) + len(PREFIX_SERIALCOMM))
        for device in listed:
            with self.subTest(device=device['id'], output='--long'):
                block = blocks.get(shown(interface_paths[device['id']][:127]), [])
                self.assertEqual([line for line in block if line.startswith('   Bluetooth = ')],
                                 [device['long']] if 'long' in device else [])

    # Every Windows serial program opens a port by \\.\COMn; an interface
    # path is shown only for a port without a name.
    def test_paths_are_what_opens_each_port(self):
        output = wine.wine(build.ports, '--paths').stdout.decode(wine.code_page).splitlines()
        expected = ['\\\\.\\' + d['portname'] if d.get('portname') else shown(interface_paths[d['id']][:127])
                    for d in FIXTURE_DEVICES if d['listed']]
        expected += [r['path'] for r in serialcomm_records(PREFIX_SERIALCOMM)]
        self.assertIn('\\\\.\\COM11', output)
        self.assertEqual(sorted(output), sorted(expected))

    def test_filters_find_a_device_by_its_identity(self):
        def paths(*args, code=0):
            result = wine.wine(build.ports, '--paths', *args, check=False)
            self.assertEqual(result.returncode, code, result.stderr)
            return result.stdout.decode(wine.code_page).splitlines()
        by_id = {d['id']: '\\\\.\\' + d.get('portname', '') for d in FIXTURE_DEVICES}
        self.assertEqual(paths('--vid', '403', '--serial', 'vestrel1'),
                         [by_id[r'FTDIBUS\VID_0403+PID_6010+VESTREL1B\0000']])
        self.assertEqual(paths('--match', 'ch340'), [by_id[r'USB\VID_1A86&PID_7523\5&1C6B1AD0&0&2']])
        self.assertEqual(paths('--pid', 'ffff', code=1), [])
        result = wine.wine(build.ports, '--vid', 'xyz', check=False)
        self.assertEqual((result.returncode, result.stdout), (2, b''))
        self.assertIn(b'--vid wants a USB id', result.stderr)

    def test_udev_rule_is_refused_in_one_line(self):
        # Windows keeps a device's COM name itself: the option of Linux's udev
        # is neither offered nor taken.
        result = wine.wine(build.ports, '--udev-rule', 'gps', '--vid', '403', check=False)
        self.assertEqual((result.returncode, result.stdout), (2, b''))
        self.assertEqual(result.stderr.decode().replace('\r\n', '\n'),
                         "vestrel_ports: --udev-rule writes a rule for Linux's udev; Windows keeps a device's COM "
                         "name by itself\nTry 'vestrel_ports --help'\n")
        self.assertNotIn(b'--udev-rule', wine.wine(build.ports, '--help').stdout)

    def walked(self, records):
        """The records of interfaces: whether the prefix's own ports open is the host's serial device's say."""
        own = {r['path'] for r in serialcomm_records(PREFIX_SERIALCOMM)}
        return [r for r in records if r['path'] not in own]

    def test_verify_drops_interfaces_that_do_not_open(self):
        # The fake devices have no driver, so none of them opens: counted, but
        # not one verified.
        self.assertEqual(self.walked(self.ports_report('--verify') or []), [])

    def test_verify_with_status_keeps_interfaces_that_do_not_open(self):
        result = wine.wine(build.ports, '--verify', '--status', '--json')
        records = json.loads(result.stdout.decode('utf-8'))
        self.assertEqual(sorted(r['port'] for r in records),
                         sorted([d.get('portname', '') for d in FIXTURE_DEVICES if d['listed']] +
                                list(PREFIX_SERIALCOMM.values())))
        self.assertEqual({r['status'] for r in self.walked(records)} - {'busy', 'unknown'}, set(), 'none of them opened')
        print(sorted({r['status'] for r in records}))

    def test_verify_opens_a_port_whose_path_was_cut_by_its_name(self):
        # The cut path names nothing, so the port opens as \\.\COM18. A
        # port whose whole path was stored opens by that path alone: COM11's
        # name opening makes no difference to it.
        self.assertGreater(len(interface_paths[LONG_PATH_ID]), 127)
        devices = wine.work / 'named-devices'
        devices.mkdir(exist_ok=True)
        for name in ('com11', 'com18'):
            (devices / name).touch()
            link = wine.dosdevices / name
            if link.is_symlink():
                link.unlink()
            link.symlink_to(devices / name)
            self.addCleanup(link.unlink)
        long_path_device = next(d for d in FIXTURE_DEVICES if d['id'] == LONG_PATH_ID)
        self.assertEqual(self.walked(self.ports_report('--verify')), [self.expected(long_path_device)])


class SerialComm(ReportCase):
    """Windows 2000 and later: the ports SERIALCOMM names beside the
    device-interface walk. A USB modem of the Modem class and a virtual port
    of the Ports class have no COM-port interface; their drivers would write
    SERIALCOMM as they start, and the case writes it as they would, volatile,
    for as long as this wineserver runs. Wine ignores DIGCF_PRESENT and its
    CM_Get_DevNode_Status writes nothing, so SERIALCOMM decides which devices
    run."""

    MODEM = [r'USB\VID_0000&PID_00AA&MI_01\7&VESTRELMODEM&0&0001', 'friendly=Fake USB Modem #1',
             'description=Fake USB Modem', 'portname=COM41', 'modem', 'service=usbser', 'provider=Microsoft',
             'driverversion=10.0.19041.1', 'driverdate=6-21-2006']
    VIRTUAL = [r'ROOT\VESTREL_VIRTUAL\0000', 'friendly=Fake Virtual Port (COM42)',
               'description=Fake virtual serial port', 'portname=COM42', 'nointerface']
    # A modem whose driver did not start: SERIALCOMM does not name its port.
    IDLE = [r'ROOT\VESTREL_MODEM\0001', 'friendly=Fake Idle Modem', 'description=Fake idle modem',
            'portname=COM43', 'modem']
    RUNNING = {r'\Device\USBSER000': 'COM41', r'\Device\VestrelVirtual0': 'COM42',
               r'\Device\VestrelLone0': 'COM40', r'\Device\VestrelSerial17': 'COM17'}
    CLAIMED = {'COM41': record('COM41', 'Fake USB Modem #1', description='Fake USB Modem', usb=1),
               'COM42': record('COM42', 'Fake Virtual Port (COM42)', description='Fake virtual serial port')}

    def remove(self):
        for device in (self.MODEM, self.VIRTUAL, self.IDLE):
            wine.wine(build.install_devices, 'remove', device[0], check=False)
        wine.wine(build.install_devices, 'serialcomm-remove', *self.RUNNING, check=False)

    def setUp(self):
        wine.set_version(build.ports, 'win10')
        self.remove()  # left by an interrupted run
        self.addCleanup(self.remove)
        wine.wine(build.install_devices, 'device', *self.MODEM, 'device', *self.VIRTUAL, 'device', *self.IDLE)
        args = [item for pair in self.RUNNING.items() for item in pair]
        wine.wine(build.install_devices, 'serialcomm', *args)

    def test_a_fresh_prefix_lists_its_own_com1(self):
        if not PREFIX_SERIALCOMM:
            self.skipTest('the host has no serial device for Wine to name COM1 (no /dev/ttyS0)')
        self.assertEqual(PREFIX_SERIALCOMM.get(r'\Device\Serial0'), 'COM1', PREFIX_SERIALCOMM)
        records = self.ports_report()
        self.assertIn(record('COM1', description=r'\Device\Serial0'), records)

    def test_serialcomm_is_volatile_as_windows_keeps_it(self):
        # A key that lasts beyond the system's run cannot go below a volatile one.
        result = wine.wine('reg', 'add', SERIALCOMM + r'\VestrelLasting', '/f', check=False)
        self.assertNotEqual(result.returncode, 0, 'SERIALCOMM took a key that outlasts the wineserver')
        self.assertEqual(serialcomm_values().get(r'\Device\VestrelVirtual0'), 'COM42')

    def test_ports_come_after_the_walks_in_number_order_each_once(self):
        records = self.ports_report()
        walked = sum(d['listed'] for d in FIXTURE_DEVICES)
        self.assertEqual(sorted(r['path'] for r in records[:walked]),
                         sorted(interface_paths[d['id']][:127] for d in FIXTURE_DEVICES if d['listed']),
                         'the walk\'s ports first')
        values = dict(PREFIX_SERIALCOMM)
        values.update({device: port for device, port in self.RUNNING.items() if port != 'COM17'})
        self.assertEqual(records[walked:], serialcomm_records(values, self.CLAIMED))
        self.assertEqual([r['port'] for r in records].count('COM17'), 1, 'COM17 has its interface')
        self.assertNotIn('COM43', [r['port'] for r in records])

    def test_json_tells_the_modems_identity_and_driver(self):
        records = {r['port']: r for r in json.loads(wine.wine(build.ports, '--json').stdout.decode('utf-8'))}
        modem = records['COM41']
        self.assertEqual(list(modem), list(RECORD_KEYS + IDENTITY_KEYS + NAME_KEYS + DRIVER_KEYS))
        self.assertEqual((modem['vid'], modem['pid'], modem['interface'], modem['serial_number']),
                         ('0000', '00aa', 1, None))
        self.assertEqual({key: modem[key] for key in DRIVER_KEYS},
                         dict(driver='usbser', driver_provider='Microsoft', driver_version='10.0.19041.1',
                              driver_date='2006-06-21'))
        self.assertEqual({key: records['COM40'][key] for key in DRIVER_KEYS + ('hwid', 'vid')},
                         dict.fromkeys(DRIVER_KEYS + ('hwid', 'vid')))
        lines = wine.wine(build.ports, '--long').stdout.decode(wine.code_page).splitlines()
        for line in ('   Driver = usbser', '   Driver Provider = Microsoft', '   Driver Version = 10.0.19041.1',
                     '   Driver Date = 2006-06-21'):
            self.assertIn(line, lines)

    def test_verify_opens_them_by_name(self):
        devices = wine.work / 'serialcomm-devices'
        devices.mkdir(exist_ok=True)
        (devices / 'com42').touch()
        link = wine.dosdevices / 'com42'
        if link.is_symlink():
            link.unlink()
        link.symlink_to(devices / 'com42')
        self.addCleanup(link.unlink)
        self.assertIn(self.CLAIMED['COM42'], self.ports_report('--verify'))


class NoSetupLibrary(ReportCase):
    def test_without_setupapi_no_port_is_found(self):
        wine.set_version(build.ports, 'win10')
        self.assertTrue(self.ports_report(), 'the fixture devices are listed while setupapi.dll loads')
        overrides = {'WINEDLLOVERRIDES': wine.env['WINEDLLOVERRIDES'] + ';setupapi=d'}
        self.assertIsNone(self.ports_report(overrides=overrides))


class DeviceNames(ReportCase):
    """Windows NT 4: the device names COM1 to COM16 that open, or that exist."""

    # comN -> what its dosdevices link points at. A directory opens with
    # ERROR_ACCESS_DENIED, as a port another program holds; a dangling link
    # gives ERROR_FILE_NOT_FOUND, as a missing name.
    LINKS = {1: 'file', 3: 'file', 4: 'dangling', 5: 'directory', 16: 'file', 17: 'file'}

    def setUp(self):
        wine.set_version(build.ports, 'nt40')
        devices = wine.work / 'devices'
        shutil.rmtree(devices, ignore_errors=True)
        devices.mkdir()
        # The mount manager linked the host's own serial devices; the case
        # needs an exact set.
        for link in wine.dosdevices.glob('com*'):
            link.unlink()
        for number, kind in self.LINKS.items():
            target = devices / f'com{number}'
            if kind == 'file':
                target.touch()
            elif kind == 'directory':
                target.mkdir()
            (wine.dosdevices / f'com{number}').symlink_to(target)
        self.links = self.current_links()

    def current_links(self):
        return {link.name: os.readlink(link) for link in wine.dosdevices.glob('com*')}

    def tearDown(self):
        self.assertEqual(self.current_links(), self.links, 'Wine changed the COM links during the case')

    def test_names_that_exist_are_listed_in_order(self):
        # COM2 has no name, COM4's name leads nowhere, COM5 exists but refuses
        # the open, COM17 lies beyond the probe.
        self.assertEqual(self.ports_report(), [record('COM1'), record('COM3'), record('COM5'), record('COM16')])

    def test_verify_keeps_only_ports_that_open(self):
        self.assertEqual(self.ports_report('--verify'), [record('COM1'), record('COM3'), record('COM16')])

    def statuses(self, *args):
        result = wine.wine(build.ports, '--status', '--json', *args)
        return {r['port']: (r['status'], r['holders'], r['access']) for r in json.loads(result.stdout.decode('utf-8'))}

    def test_status_of_a_port_another_program_holds_is_busy(self):
        ready = wine.work / 'held'
        ready.unlink(missing_ok=True)
        holder = wine.popen(build.hold_port, r'\\.\COM3', 'Z:' + str(ready).replace('/', '\\'))
        try:
            for _ in range(WINE_TIMEOUT * 10):
                if ready.exists() or holder.poll() is not None:
                    break
                time.sleep(0.1)
            self.assertTrue(ready.exists(), f'the holder did not open COM3 (exit {holder.poll()})')
            # The holder's file is no device the table could show: the
            # verifying open tells; the directory behind COM5 refuses it with
            # access denied, as a port another program holds does.
            free, busy = ('free', [], None), ('busy', [], None)
            self.assertEqual(self.statuses('--verify'), {'COM1': free, 'COM3': busy, 'COM5': busy, 'COM16': free})
            # Without it, the handle table tells of the ports whose devices the
            # system names: Wine's SERIALCOMM names COM1's, which no process
            # holds. The links to files name no device.
            unknown = ('unknown', [], None)
            self.assertEqual(self.statuses(), {'COM1': free, 'COM3': unknown, 'COM5': unknown, 'COM16': unknown})
            self.assertEqual(self.ports_report('--verify'), [record('COM1'), record('COM16')])
        finally:
            holder.kill()
            holder.wait()


class Holders(ReportCase):
    """--status names the processes that hold a port, from the handle table,
    without opening it: a holder of COM5, a link to a pseudo-terminal, which
    Wine names \\??\\Z:\\dev\\pts\\N; SERIALCOMM maps that name to COM5 as a
    serial driver's entry maps \\Device\\VCP0."""

    def setUp(self):
        wine.set_version(build.ports, 'nt40')
        for link in wine.dosdevices.glob('com*'):
            link.unlink()
        self.terminal, follower = os.openpty()
        self.addCleanup(os.close, self.terminal)
        self.follower = os.ttyname(follower)
        os.close(follower)
        (wine.dosdevices / 'com5').symlink_to(self.follower)
        self.addCleanup((wine.dosdevices / 'com5').unlink)
        self.device_name = '\\??\\Z:' + self.follower.replace('/', '\\')
        wine.wine('reg', 'add', r'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM', '/v', self.device_name, '/d', 'COM5', '/f')
        self.addCleanup(wine.wine, 'reg', 'delete', r'HKLM\HARDWARE\DEVICEMAP\SERIALCOMM', '/v', self.device_name,
                        '/f')

    def hold(self, port):
        ready = wine.work / 'held'
        ready.unlink(missing_ok=True)
        holder = wine.popen(build.hold_port, '\\\\.\\' + port, 'Z:' + str(ready).replace('/', '\\'))
        self.addCleanup(holder.wait)
        self.addCleanup(holder.kill)
        for _ in range(WINE_TIMEOUT * 10):
            if (ready.exists() and ready.read_text()) or holder.poll() is not None:
                break
            time.sleep(0.1)
        self.assertTrue(ready.exists(), f'the holder did not open {port} (exit {holder.poll()})')
        return int(ready.read_text())

    def statuses(self, *args):
        result = wine.wine(build.ports, '--status', '--json', *args)
        return {r['port']: r for r in json.loads(result.stdout.decode('utf-8'))}

    def test_status_names_the_holder_without_opening_the_port(self):
        pid = self.hold('COM5')
        found = self.statuses()
        self.assertEqual(found['COM5']['status'], 'busy')
        self.assertEqual(found['COM5']['holders'], [dict(pid=pid, command='hold_port.exe')])
        self.assertEqual(found['COM5']['unseen'], 0, 'Wine lets every process be opened')
        # The verifying open, refused, agrees; the text names the holder too.
        self.assertEqual(self.statuses('--verify')['COM5']['holders'], [dict(pid=pid, command='hold_port.exe')])
        lines = wine.wine(build.ports, '--status').stdout.decode(wine.code_page).splitlines()
        self.assertIn(f'   Holder = {pid} hold_port.exe', lines)

    def test_a_port_nobody_holds_is_free(self):
        self.assertEqual(self.statuses()['COM5']['status'], 'free')


class Reserved(unittest.TestCase):
    """--reserved over ComDB as Windows writes it (32 bytes of REG_BINARY, COM1
    the lowest bit of the first): COM1 runs (Wine's SERIALCOMM lists it), the
    fixture's COM11 is a Ports device whose port is not running, and no device
    has COM40."""

    KEY = r'HKLM\SYSTEM\CurrentControlSet\Control\COM Name Arbiter'

    def setUp(self):
        wine.set_version(build.ports, 'win10')
        bits = bytearray(32)
        for number in (1, 11, 40):
            bits[(number - 1) // 8] |= 1 << ((number - 1) % 8)
        wine.wine('reg', 'add', self.KEY, '/v', 'ComDB', '/t', 'REG_BINARY', '/d', bits.hex(), '/f')
        self.addCleanup(wine.wine, 'reg', 'delete', self.KEY, '/v', 'ComDB', '/f')

    def test_json_tells_what_holds_each_number(self):
        found = json.loads(wine.wine(build.ports, '--reserved', '--json').stdout.decode('utf-8'))
        self.assertEqual([(n['port'], n['state']) for n in found],
                         [('COM1', 'present'), ('COM11', 'absent'), ('COM40', 'stale')])
        self.assertEqual(found[1], dict(port='COM11', state='absent', name='Fake USB Serial Port (COM11)',
                                        hwid=r'USB\VID_FAKE&PID_0001\VESTREL_FAKE_1'))
        self.assertEqual(list(found[2]), ['port', 'state', 'name', 'hwid'])

    def test_text_says_how_to_free_absent_and_stale_numbers(self):
        lines = wine.wine(build.ports, '--reserved').stdout.decode(wine.code_page).splitlines()
        self.assertEqual(lines[-1], '*** END ***')
        remedies = [line for line in lines if line.startswith('   Remedy = ')]
        self.assertEqual(len(remedies), 2)
        self.assertIn('Device Manager', remedies[0])
        self.assertIn('ComDB', remedies[1])


class EnumTree(ReportCase):
    """Windows 95, 98 and Me: serial port instances of the HKLM\\Enum tree."""

    TOO_LONG = 'COM' + '9' * 125  # 128 characters: over the 127 a port name may have

    # Registry names ignore case, so "UsbPorts" needs a tree without "USBPORTS".
    TREES = {
        'USBPORTS': (
            {r'Root\*PNP0501\0000': {'PORTNAME': 'COM1', 'FRIENDLYNAME': 'Fake Root Port (COM1)'},
             r'BIOS\*PNP0501\0C00': {'PORTNAME': 'COM1', 'FRIENDLYNAME': 'Fake BIOS Port (COM1)'},
             r'Root\*PNP0500\0000': {'PORTNAME': 'COM2'},
             r'Root\*PNP0501\0001': {'PORTNAME': TOO_LONG, 'FRIENDLYNAME': 'Fake port with a long name'},
             r'Root\*PNP0400\0000': {'PORTNAME': 'LPT1', 'FRIENDLYNAME': 'Fake Printer Port (LPT1)'},
             r'USBPORTS\VID_FAKE&PID_0001\0000': {'PORTNAME': 'COM7', 'FRIENDLYNAME': 'Fake USB Serial (COM7)'}},
            # Wine enumerates subkeys in sorted order: BIOS, Root, USBPORTS.
            # COM1 keeps the place of its first instance (BIOS) and takes the
            # contents of its last (Root).
            [record('COM1', 'Fake Root Port (COM1)'), record('COM2'), record('COM7', 'Fake USB Serial (COM7)', usb=1)]),
        'UsbPorts': (
            {r'UsbPorts\*PNP0501\0000': {'PORTNAME': 'COM8', 'FRIENDLYNAME': 'Fake Port (COM8)'},
             r'UsbPorts\VID_FAKE&PID_0002\0000': {'PORTNAME': 'COM9', 'FRIENDLYNAME': 'Fake USB Serial (COM9)'}},
            [record('COM8', 'Fake Port (COM8)')]),
    }

    def install(self, tree):
        wine.wine('reg', 'delete', r'HKLM\Enum', '/f', check=False)
        lines = ['REGEDIT4', '']
        for key, values in tree.items():
            lines.append(rf'[HKEY_LOCAL_MACHINE\Enum\{key}]')
            lines += [f'"{name}"="{value}"' for name, value in values.items()]
            lines.append('')
        fixture = wine.work / 'enum-tree.reg'
        fixture.write_text('\r\n'.join(lines), encoding='ascii')
        wine.wine('reg', 'import', str(fixture))

    def test_enum_trees(self):
        wine.set_version(build.ports, 'win98')
        for name, (tree, expected) in self.TREES.items():
            with self.subTest(tree=name):
                self.install(tree)
                self.assertEqual(self.ports_report(), expected)


class MissingDevices(ReportCase):
    """--missing: the USB devices that look like serial adapters but have no
    COM port. Wine tells no device node's status, so the configuration flags
    that Windows leaves on a device tell why; a mouse is no serial adapter,
    and the fixture's adapters have their ports."""

    DEVICES = [
        [r'USB\VID_067B&PID_23A3\VESTRELMISSING1', 'description=Fake PL2303 without a driver',
         r'hwid=USB\VID_067B&PID_23A3&REV_0300', r'hwid=USB\VID_067B&PID_23A3', 'configflags=0x40', 'noport'],
        [r'USB\VID_10C4&PID_EA60\VESTRELMISSING2', 'description=Fake CP2102 disabled', 'mfg=Fake Silicon Labs',
         r'hwid=USB\VID_10C4&PID_EA60&REV_0100', 'configflags=0x1', 'noport'],
        [r'USB\VID_046D&PID_C077\VESTRELMOUSE', 'description=Fake USB mouse without a driver',
         r'hwid=USB\VID_046D&PID_C077&REV_7200', r'compatid=USB\Class_03&SubClass_01&Prot_02',
         r'compatid=USB\Class_03', 'configflags=0x40', 'noport'],
    ]
    EXPECTED = [
        dict(location=None, vid='067b', pid='23a3', serial_number='VESTRELMISSING1', manufacturer=None,
             product='Fake PL2303 without a driver', interface=None, driver=None, reason='no-driver', holders=[],
             remedy="Windows has no driver for it: install the vendor's driver (Prolific PL2303)", problem_code=None),
        dict(location=None, vid='10c4', pid='ea60', serial_number='VESTRELMISSING2', manufacturer='Fake Silicon Labs',
             product='Fake CP2102 disabled', interface=None, driver=None, reason='disabled', holders=[],
             remedy='enable it in Device Manager', problem_code=None),
    ]

    def remove(self):
        for device in self.DEVICES:
            wine.wine(build.install_devices, 'remove', device[0], check=False)

    def setUp(self):
        wine.set_version(build.ports, 'win10')
        self.remove()  # left by an interrupted run
        args = []
        for device in self.DEVICES:
            args += ['device', *device]
        wine.wine(build.install_devices, *args)

    def tearDown(self):
        self.remove()

    def missing(self):
        result = wine.wine(build.ports, '--missing', '--json')
        return sorted(json.loads(result.stdout.decode('utf-8')), key=lambda d: d['serial_number'] or '')

    def test_json_lists_the_driverless_and_the_disabled_device_and_not_the_mouse(self):
        self.assertEqual(self.missing(), self.EXPECTED)

    def test_text_tells_each_reason_and_remedy(self):
        lines = wine.wine(build.ports, '--missing').stdout.decode(wine.code_page).splitlines()
        self.assertEqual(lines[-1], '*** END ***')
        for expected in self.EXPECTED:
            with self.subTest(serial=expected['serial_number']):
                self.assertIn(f'   Serial = {expected["serial_number"]}', lines)
                self.assertIn(f'   Reason = {expected["reason"]}', lines)
                self.assertIn(f'   Remedy = {expected["remedy"]}', lines)
        self.assertEqual(sum(line.endswith('. Missing') for line in lines), 2)

    def test_older_windows_tell_none(self):
        for version in ('nt40', 'win98'):
            with self.subTest(version=version):
                wine.set_version(build.ports, version)
                self.assertEqual(self.missing(), [])


class Watch(unittest.TestCase):
    """vestrel_ports --watch --json while a device is installed and removed
    through SetupAPI, as a driver package would, and then Ctrl-C."""

    DEVICE = r'ROOT\VESTREL_WATCH\0001'
    # A period the case need not wait for when the system announces the device.
    INTERVAL = os.environ.get('VESTREL_WATCH_INTERVAL', '1')
    TIME = re.compile(r'\d{4}-\d\d-\d\dT\d\d:\d\d:\d\d\.\d{3}Z\Z')

    def setUp(self):
        wine.set_version(build.ports, 'win10')
        wine.wine(build.install_devices, 'remove', self.DEVICE, check=False)  # left by an interrupted run
        self.output = open(wine.work / 'watch-output', 'w+b')
        self.watch = None

    def start(self, *args):
        self.watch = subprocess.Popen(['wine', str(build.ports), '--watch', *args, '--interval', self.INTERVAL],
                                      env=wine.env, stdin=subprocess.DEVNULL, stdout=self.output,
                                      stderr=subprocess.DEVNULL)

    def tearDown(self):
        if self.watch is not None and self.watch.poll() is None:
            self.watch.kill()
            self.watch.wait()
        self.output.close()
        wine.wine(build.install_devices, 'remove', self.DEVICE, check=False)

    def entries(self):
        """The lines written so far; each is flushed whole, so each complete line is one entry."""
        self.output.seek(0)
        lines = self.output.read().decode('utf-8').split('\n')[:-1]
        return [json.loads(line) for line in lines]

    def wait_for(self, what, predicate, timeout):
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            found = [entry for entry in self.entries() if predicate(entry)]
            if found:
                return found
            self.assertIsNone(self.watch.poll(), f'the watch ended while waiting for {what}')
            time.sleep(0.05)
        self.fail(f'no {what} within {timeout} s: {self.entries()}')

    def test_text_lines_into_a_file_are_in_the_ansi_code_page(self):
        self.start()
        deadline = time.monotonic() + WINE_TIMEOUT
        line = re.compile(r'^\d\d:\d\d:\d\d\.\d{3} = COM17  Serielles Gerät \(COM17\)  \\\\\?\\root#vestrel_fake#0007#')
        while not any(line.match(text) for text in self.lines()):
            self.assertLess(time.monotonic(), deadline, f'no line of COM17: {self.lines()}')
            time.sleep(0.1)
        self.watch.send_signal(signal.SIGINT)
        self.assertEqual(self.watch.wait(timeout=WINE_TIMEOUT), 0, 'exit status after Ctrl-C')

    def lines(self):
        self.output.seek(0)
        return self.output.read().decode(wine.code_page).splitlines()

    def test_a_pipe_whose_reader_has_gone_ends_it_with_status_1_at_the_next_line(self):
        reader, writer = os.pipe()
        self.watch = subprocess.Popen(['wine', str(build.ports), '--watch', '--interval', self.INTERVAL],
                                      env=wine.env, stdin=subprocess.DEVNULL, stdout=writer,
                                      stderr=subprocess.DEVNULL)
        os.close(writer)
        with os.fdopen(reader, 'rb') as lines:
            self.assertIn(b' = ', lines.readline(), 'the first line of a port present')
        # Windows tells a writer of a pipe nothing until it writes: the arrival is its next line.
        wine.wine(build.install_devices, 'device', self.DEVICE, 'friendly=Fake Watched Port (COM31)',
                  'description=Fake watched port', 'portname=COM31')
        self.assertEqual(self.watch.wait(timeout=WINE_TIMEOUT), 1, 'exit status once the output failed')

    def test_an_installed_device_arrives_and_a_removed_one_leaves(self):
        self.start('--json')
        # A record holds 127 characters of a path.
        listed = {interface_paths[d['id']][:127] for d in FIXTURE_DEVICES if d['listed']}
        listed |= {r['path'] for r in serialcomm_records(PREFIX_SERIALCOMM)}
        present = self.wait_for('ports present', lambda e: e['event'] == 'present', WINE_TIMEOUT)
        time.sleep(0.5)  # the present entries come together
        self.assertEqual({e['path'] for e in self.entries() if e['event'] == 'present'}, listed)

        output = wine.wine(build.install_devices, 'device', self.DEVICE, 'friendly=Fake Watched Port (COM31)',
                           'description=Fake watched port', 'portname=COM31').stdout.decode('utf-8')
        path = output.split('\t')[2].strip()
        start = time.monotonic()
        added = self.wait_for('arrival', lambda e: e['event'] == 'add' and e['path'] == path, 60)
        arrived_after = time.monotonic() - start
        wine.wine(build.install_devices, 'remove', self.DEVICE)
        start = time.monotonic()
        self.wait_for('departure', lambda e: e['event'] == 'remove' and e['path'] == path, 60)
        left_after = time.monotonic() - start
        print(f'watch: arrival seen after {arrived_after:.2f} s, departure after {left_after:.2f} s '
              f'(period {self.INTERVAL} s)', file=sys.stderr)

        self.assertEqual({key: added[0][key] for key in ('port', 'name', 'description', 'usb')},
                         dict(port='COM31', name='Fake Watched Port (COM31)', description='Fake watched port',
                              usb=False))
        self.watch.send_signal(signal.SIGINT)
        self.assertEqual(self.watch.wait(timeout=WINE_TIMEOUT), 0, 'exit status after Ctrl-C')
        entries = self.entries()
        for entry in entries:
            self.assertRegex(entry['time'], self.TIME)
            self.assertEqual(list(entry)[:3], ['event', 'time', 'port'])
        self.assertEqual([(e['event'], e['path']) for e in entries if e['event'] != 'present'],
                         [('add', path), ('remove', path)], 'one arrival and one departure, and nothing else')
        self.assertEqual(len(present), len(listed))


class Window(ReportCase):
    """The port locator window, driven from another process."""

    def setUp(self):
        wine.set_version(build.ports, 'win10')
        self.gui = None

    def tearDown(self):
        if self.gui is not None and self.gui.poll() is None:
            self.gui.kill()
            self.gui.wait()

    def test_window_end_to_end(self):
        self.gui = wine.popen(build.gui)
        result = wine.wine(build.inspect_window, TITLE, check=False)
        lines = [line.partition('\t')[::2] for line in result.stdout.decode('utf-8').splitlines()]
        facts = {}
        for key, value in lines:
            facts.setdefault(key, []).append(value)
        self.assertEqual(result.returncode, 0, facts.get('error'))

        left, top, right, bottom = map(int, facts['rect'][0].split())
        self.assertEqual((right - left, bottom - top), (627, 466))
        area_left, area_top, area_right, area_bottom = map(int, facts['workarea'][0].split())
        self.assertLessEqual(abs((left + right) - (area_left + area_right)), 1, 'centred across')
        self.assertLessEqual(abs((top + bottom) - (area_top + area_bottom)), 1, 'centred down')

        style = int(facts['style'][0])
        WS_CAPTION, WS_SYSMENU, WS_THICKFRAME = 0x00C00000, 0x00080000, 0x00040000
        WS_MINIMIZEBOX, WS_MAXIMIZEBOX = 0x00020000, 0x00010000
        self.assertEqual(style & WS_CAPTION, WS_CAPTION)
        self.assertTrue(style & WS_SYSMENU)
        self.assertFalse(style & (WS_THICKFRAME | WS_MINIMIZEBOX | WS_MAXIMIZEBOX))

        self.assertIn('Button id=1002 text=Suche COM/USB-Ports', facts['child'])
        self.assertIn('ListBox id=1001 text=', facts['child'])
        # Lines longer than the list are cut at its edge: no horizontal scroll bar.
        WS_HSCROLL = 0x00100000
        self.assertFalse(int(facts['list-style'][0]) & WS_HSCROLL, 'a horizontal scroll bar')
        self.assertEqual(facts['list-extent'], ['0'], 'a horizontal extent to scroll to')

        # The list as each press leaves it: empty before the first; the
        # second press replaces the report rather than adding to it.
        scans = []
        for key, value in lines:
            if key == 'scan':
                scans.append([])
            elif key == 'item':
                scans[-1].append(value)
        self.assertEqual(len(scans), 3)
        self.assertEqual(scans[0], [], 'the list is empty at start')
        report = wine.wine(build.ports).stdout.decode(wine.code_page).splitlines()
        self.assertTrue(report_of(report), 'the fixture devices are listed')
        self.assertEqual(scans[1], report)
        self.assertEqual(scans[2], report)
        # Read back as wide text: the names are right, and no item holds a control.
        self.assertIn('   Name = Serielles Gerät (COM17)', scans[1])
        self.assertIn('   Desk = Prüfadapter für Ports', scans[1])
        self.assertIn(r'   Name = Fake \x1b[2J\x1b[Hport\x0d   Desk = forged (COM19)', scans[1])
        self.assertEqual([item for item in scans[1] if re.search('[\x00-\x1f\x7f-\x9f]', item)], [])
        # The prefix's own COM1, which only SERIALCOMM names, through the count and the fill.
        for port in serialcomm_records(PREFIX_SERIALCOMM):
            self.assertIn(f'   Desk = {port["description"]}', scans[1])

        self.assertEqual(facts['foreground'], ['1'], 'the keys go to the window')
        self.assertEqual(facts['space-after-escape'], ['1'], 'the window took the keys typed after the presses')
        self.assertEqual(facts['visible-after-escape'], ['1'], 'Escape leaves the window open')
        self.assertEqual(self.gui.wait(timeout=WINE_TIMEOUT), 0, 'exit code after WM_CLOSE')


class Result(unittest.TextTestResult):
    """One PASS or FAIL line per case."""

    def addSuccess(self, test):
        super(unittest.TextTestResult, self).addSuccess(test)
        self.stream.writeln(f'PASS  {test.id()}')

    def addFailure(self, test, err):
        super(unittest.TextTestResult, self).addFailure(test, err)
        self.stream.writeln(f'FAIL  {test.id()}')

    def addError(self, test, err):
        super(unittest.TextTestResult, self).addError(test, err)
        self.stream.writeln(f'FAIL  {test.id()} (error)')

    def addSubTest(self, test, subtest, err):
        super(unittest.TextTestResult, self).addSubTest(test, subtest, err)
        if err is not None:
            self.stream.writeln(f'FAIL  {subtest.id()}')


if __name__ == '__main__':
    if len(sys.argv) < 3:
        sys.exit(__doc__)
    build = Build(pathlib.Path(sys.argv[1]).resolve())
    work = pathlib.Path(sys.argv[2]).resolve()
    names = sys.argv[3:]
    loader = unittest.TestLoader()
    module = sys.modules[__name__]
    suite = loader.loadTestsFromNames(names, module) if names else loader.loadTestsFromModule(module)
    runner = unittest.TextTestRunner(resultclass=Result, verbosity=0, stream=sys.stdout)
    sys.exit(0 if runner.run(suite).wasSuccessful() else 1)
