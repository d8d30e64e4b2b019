#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""vestrel_ports' options are the same in --help, in the manual page as man
shows it, and in the bash completion; an option that takes a value names the
same value in --help and in the manual.

    options_in_step.py <vestrel_ports> <vestrel_ports.1> <completion script>
"""
import os
import re
import subprocess
import sys
import unittest

OPTION = re.compile(r'(?<![\w-])(--[a-z][a-z-]*)(?:[ =]([A-Z]+)\b)?')


def help_options(program):
    """Option -> the value it takes ('' for none), from the usage text."""
    text = subprocess.run([program, '--help'], capture_output=True, text=True, check=True).stdout
    options = {}
    for name, value in OPTION.findall(text):
        options[name] = options.get(name) or value
    return options


def manual_options(page):
    """Option -> its value, from the entries of the OPTIONS section as man shows it."""
    env = dict(os.environ, LC_ALL='C.UTF-8', MANWIDTH='80', MANPAGER='cat', PAGER='cat')
    result = subprocess.run(['man', '--warnings', '-E', 'UTF-8', '-l', page], capture_output=True, text=True,
                            env=env, check=True)
    if result.stderr:
        raise AssertionError(f'man warns about {page}:\n{result.stderr}')
    section = re.search(r'^OPTIONS\n(.*?)^\S', result.stdout, re.MULTILINE | re.DOTALL)
    if section is None:
        raise AssertionError(f'{page} shows no OPTIONS section')
    options = {}
    for line in section.group(1).splitlines():
        entry = re.match(r'^ {7}(--[a-z][a-z-]*)(?: ([A-Z]+))?(?: |$)', line)
        if entry:
            options[entry.group(1)] = entry.group(2) or ''
    return options


def completion_options(script, *words):
    """What the completion offers for the command line "vestrel_ports WORDS"."""
    words = ('vestrel_ports',) + words
    bash = ('source "$1"; shift; registered=$(complete -p vestrel_ports) || exit 1; function=${registered#*-F }; '
            'function=${function%% *}; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1)); "$function"; '
            'printf "%s\\n" "${COMPREPLY[@]}"')
    output = subprocess.run(['bash', '--norc', '-c', bash, 'bash', script, *words], capture_output=True, text=True,
                            check=True).stdout
    return set(output.split())


class OptionsInStep(unittest.TestCase):
    @classmethod
    def setUpClass(cls):
        cls.help = help_options(program)
        cls.manual = manual_options(page)
        # Some options are offered only after the one they go with (--stable after --paths).
        cls.completion = completion_options(script, '--')
        for option in cls.help:
            cls.completion |= completion_options(script, option, *(['1'] if cls.help[option] else []), '--')

    def test_every_option_of_help_is_in_the_manual_and_the_completion(self):
        self.assertIn('--help', self.help, 'no options found in --help')
        for option in self.help:
            with self.subTest(option=option):
                self.assertIn(option, self.manual, 'missing from the manual page')
                self.assertIn(option, self.completion, 'missing from the completion')

    def test_manual_and_completion_list_only_options_of_help(self):
        for name, options in (('manual page', set(self.manual)), ('completion', self.completion)):
            with self.subTest(listing=name):
                self.assertEqual(options - set(self.help), set(),
                                 f'options of the {name} that --help does not list')

    def test_values_are_named_alike(self):
        for option, value in self.help.items():
            if value:
                with self.subTest(option=option):
                    self.assertEqual(self.manual.get(option), value)

    def test_no_option_is_offered_where_a_value_belongs(self):
        for option in sorted(o for o, value in self.manual.items() if value):
            with self.subTest(option=option):
                self.assertEqual(completion_options(script, option, ''), set())

    def test_a_mode_is_offered_only_the_options_it_takes(self):
        filters = {'--usb', '--vid', '--pid', '--serial', '--match'}
        self.assertEqual(completion_options(script, '--watch', '--'), {'--json', '--interval'} | filters)
        self.assertEqual(completion_options(script, '--usb', '--watch', '--json', '--'), {'--interval'} | filters - {'--usb'})
        self.assertEqual(completion_options(script, '--missing', '--'), {'--json'} | filters)
        self.assertEqual(completion_options(script, '--udev-rule', 'gps', '--'), filters)
        self.assertEqual(completion_options(script, '--reserved', '--'), {'--json'})
        self.assertIn('--verify', completion_options(script, '--json', '--'))

    def test_what_is_offered_after_an_option_is_what_the_command_takes_with_it(self):
        # A command line that parses prints the usage with --help at its end;
        # one the command refuses exits with 2 before the usage.
        values = {'--vid': ['0403'], '--pid': ['6001'], '--serial': ['A1'], '--match': ['usb'], '--interval': ['1'],
                  '--udev-rule': ['gps']}

        def accepted(*options):
            words = [word for option in options for word in [option] + values.get(option, [])]
            return subprocess.run([program, *words, '--help'], capture_output=True).returncode == 0

        # --help and --version are offered only alone: the command takes them with anything.
        options = set(self.help) - {'--help', '--version'}
        for first in sorted(options):
            if not accepted(first):
                continue
            offered = completion_options(script, first, *values.get(first, []), '--')
            for second in sorted(options - {first}):
                with self.subTest(first=first, second=second):
                    self.assertEqual(second in offered, accepted(first, second))

    def test_what_is_typed_is_not_offered_again(self):
        self.assertNotIn('--json', completion_options(script, '--json', '--'))
        self.assertNotIn('--vid', completion_options(script, '--vid=0403', '--'))
        # A value that looks like an option is the value, not the option.
        self.assertIn('--watch', completion_options(script, '--match', '--watch', '--'))

    def test_options_are_completed_from_a_prefix(self):
        self.assertEqual(completion_options(script, '--ver'), {'--verify', '--version'})


if __name__ == '__main__':
    if len(sys.argv) != 4:
        sys.exit(__doc__)
    program, page, script = sys.argv[1:]
    unittest.main(argv=sys.argv[:1])
