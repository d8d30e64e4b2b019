// SPDX-License-Identifier: MIT
// vestrel_ports: the port report on standard output, as text or as JSON.
#pragma once

#include "port_source.h"
#include "text_output.h"

// How the text report's lines reach out: as UTF-8 (Linux, and the Windows
// console, which takes wide characters), or in the records' own encoding, the
// ANSI code page, which Windows programs reading a file or a pipe expect.
// JSON is always UTF-8.
enum class TextReport { Utf8, RecordEncoding };

// Runs the command over the source's machine: argv[0] is the program, the rest
// are options. Answers the exit code: 0, or 2 for a bad command line, or 1 when
// the report could not be written or a filter was given and no port passed it,
// or 3 when the system's device tree could not be read at all. onTerminal
// answers whether standard output is a terminal, where a person gets hints on
// standard error; it is asked only where a hint may be given.
int runPortsCommand(PortSource &source, int argc, const char *const argv[], TextOutput &out, TextOutput &err,
                    TextReport text = TextReport::Utf8, bool (*onTerminal)() = nullptr);
