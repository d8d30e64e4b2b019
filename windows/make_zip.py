#!/usr/bin/env python3
# SPDX-License-Identifier: MIT
"""Packs the Windows programs for download: one folder in a zip, with the
programs, a README for Windows users, the licence, and the notices of what
the programs link in statically, taken from the copyright files Debian
installs with the libraries and compilers they are built from. Text files get
Windows line ends, for Notepad.

    make_zip.py <zip> <version> <vestrel_gui.exe> <vestrel_ports.exe> <LICENSE> <README.txt>
"""
import pathlib
import sys
import zipfile

WXWIDGETS = '/usr/share/doc/wx3.2-headers/copyright'  # of the wxwidgets3.2 source package
MINGW_W64 = '/usr/share/doc/mingw-w64-i686-dev/copyright'
GCC = '/usr/share/doc/gcc-mingw-w64-base/copyright'
GPL_3 = '/usr/share/common-licenses/GPL-3'


def between(text, first, last, path):
    """The lines from the one that starts with first to the one that starts
    with last (included), or an error naming the file that lacks them."""
    start = text.find('\n' + first)
    end = text.find('\n' + last, start + 1)
    if start < 0 or end < 0:
        raise SystemExit(f'make_zip: {path} no longer holds "{first}" ... "{last}"')
    return text[start + 1:text.index('\n', end + 1)] + '\n'


def dep5_stanza(text, field, path):
    """The text of a machine-readable copyright file's field ("License: wxWindows"),
    unfolded: its continuation lines without their leading space, "." as an
    empty line."""
    for stanza in text.split('\n\n'):
        lines = stanza.split('\n')
        if lines[0] == field and len(lines) > 1:
            return '\n'.join('' if line == ' .' else line[1:] for line in lines[1:]) + '\n'
    raise SystemExit(f'make_zip: {path} has no "{field}" with its text')


def notices():
    wx = pathlib.Path(WXWIDGETS).read_text()
    gcc = pathlib.Path(GCC).read_text()
    parts = [
        'THIRD-PARTY NOTICES\n\n'
        'vestrel_gui.exe and vestrel_ports.exe contain, linked in statically,\n'
        'code of the projects below, each under its licence. The texts are those\n'
        'of the copyright files that Debian installs with the packages the\n'
        'programs were built from.\n',
        '\n1. wxWidgets (vestrel_gui.exe)\n\n'
        + between(wx, 'Files: *', 'Copyright: ', WXWIDGETS).split('\n', 1)[1]
        + f'(from {WXWIDGETS})\n\n' + dep5_stanza(wx, 'License: wxWindows', WXWIDGETS),
        f'\n2. The mingw-w64 runtime (both programs)\n\n(from {MINGW_W64})\n\n'
        + pathlib.Path(MINGW_W64).read_text(),
        '\n3. The GCC runtime libraries, libstdc++ and libgcc (both programs):\n'
        'the GNU General Public License, version 3, with the GCC Runtime Library\n'
        f'Exception, version 3.1\n\n(from {GCC})\n\n'
        + between(gcc, 'GCC is Copyright (C)', 'version.', GCC) + '\n'
        + between(gcc, 'The following runtime libraries are licensed', ' - libvtv', GCC) + '\n'
        + between(gcc, 'GCC RUNTIME LIBRARY EXCEPTION', 'requirements of the license of GCC.', GCC),
        f'\n(from {GPL_3})\n\n' + pathlib.Path(GPL_3).read_text(),
    ]
    return ''.join(parts)


def windows_text(text):
    data = text.replace('\r\n', '\n').replace('\n', '\r\n').encode('utf-8')
    # Notepad before Windows 10 takes text without a byte order mark for the ANSI code page.
    return data if text.isascii() else b'\xef\xbb\xbf' + data


def main(zip_path, version, gui, ports, licence, readme):
    folder = f'vestrel-{version}-win32/'
    texts = {
        'README.txt': pathlib.Path(readme).read_text().replace('@VERSION@', version),
        'LICENSE.txt': pathlib.Path(licence).read_text(),
        'THIRD-PARTY-NOTICES.txt': notices(),
    }
    partial = pathlib.Path(zip_path + '.part')
    with zipfile.ZipFile(partial, 'w', zipfile.ZIP_DEFLATED) as archive:
        for program in (gui, ports):
            archive.write(program, folder + pathlib.Path(program).name)
        for name, text in texts.items():
            archive.writestr(zipfile.ZipInfo.from_file(licence, folder + name), windows_text(text),
                             zipfile.ZIP_DEFLATED)
    partial.replace(zip_path)


if __name__ == '__main__':
    if len(sys.argv) != 7:
        sys.exit(__doc__)
    main(*sys.argv[1:])
