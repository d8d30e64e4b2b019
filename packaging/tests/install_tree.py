#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""cmake --install puts every file in its usual place, and each works there:
the programs, the manual pages, the desktop entry, the bash completion and
the documents.

    install_tree.py <cmake> <build folder> <work folder> <project version>
"""
import gzip
import os
import pathlib
import re
import shutil
import subprocess
import sys
import unittest

PREFIX = 'usr'


def run(*command, **kwargs):
    return subprocess.run(command, capture_output=True, text=True, **kwargs)


class InstallTree(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        shutil.rmtree(work, ignore_errors=True)
        env = dict(os.environ, DESTDIR=str(work))
        run(cmake, '--install', build, '--prefix', '/' + PREFIX, env=env, check=True)
        cls.root = work / PREFIX

    def test_programs_are_in_bin_and_tell_the_project_version(self):
        for program in ('vestrel_gui', 'vestrel_ports'):
            with self.subTest(program=program):
                self.assertTrue(os.access(self.root / 'bin' / program, os.X_OK))
        self.assertEqual(run(self.root / 'bin' / 'vestrel_ports', '--version', check=True).stdout,
                         f'vestrel_ports {version}\n')

    def test_manual_pages_show_without_warnings(self):
        env = dict(os.environ, LC_ALL='C.UTF-8', MANWIDTH='80', MANPAGER='cat', PAGER='cat')
        for program in ('vestrel_gui', 'vestrel_ports'):
            with self.subTest(program=program):
                page = self.root / 'share' / 'man' / 'man1' / f'{program}.1.gz'
                # gzip -n: no name or time in the header, so the bytes depend on the text alone.
                self.assertEqual(page.read_bytes()[4:8], b'\0\0\0\0', 'a time in the gzip header')
                shown = run('man', '--warnings', '-E', 'UTF-8', '-l', page, env=env, check=True)
                self.assertEqual(shown.stderr, '')
                self.assertRegex(shown.stdout, rf'NAME\n +{program} +- ', 'the page names its program')
                self.assertIn(f'vestrel {version}', shown.stdout)
        self.assertIn('takes no options', gzip.decompress(
            (self.root / 'share/man/man1/vestrel_gui.1.gz').read_bytes()).decode())

    def test_desktop_entry_is_valid_and_starts_the_window(self):
        entry = self.root / 'share' / 'applications' / 'vestrel.desktop'
        result = run('desktop-file-validate', entry)
        self.assertEqual((result.returncode, result.stdout + result.stderr), (0, ''))
        command = re.search(r'^Exec=(\S+)', entry.read_text(), re.MULTILINE).group(1)
        self.assertTrue((self.root / 'bin' / command).exists(), f'Exec={command} is not installed')

    def test_completion_is_where_bash_completion_loads_it_for_the_command(self):
        # bash-completion loads completions/<command> when <command> is first completed.
        script = self.root / 'share' / 'bash-completion' / 'completions' / 'vestrel_ports'
        registered = run('bash', '--norc', '-c', 'source "$1" && complete -p vestrel_ports', 'bash', script, check=True)
        self.assertRegex(registered.stdout, r'-F \w+ vestrel_ports$')

    def test_documents_are_in_the_package_doc_folder(self):
        docs = self.root / 'share' / 'doc' / 'vestrel'
        self.assertEqual((docs / 'LICENSE').read_bytes(), (source / 'LICENSE').read_bytes())
        self.assertEqual((docs / 'README.md').read_bytes(), (source / 'README.md').read_bytes())
        self.assertIn('License: MIT', (docs / 'copyright').read_text())
        changelog = gzip.decompress((docs / 'changelog.gz').read_bytes()).decode()
        self.assertRegex(changelog, rf'^vestrel \({re.escape(version)}\) ')


if __name__ == '__main__':
    if len(sys.argv) != 5:
        sys.exit(__doc__)
    cmake, build = sys.argv[1], sys.argv[2]
    work, version = pathlib.Path(sys.argv[3]), sys.argv[4]
    source = pathlib.Path(__file__).resolve().parents[2]
    unittest.main(argv=sys.argv[:1])
