// vestrel_ports: the port report on standard output, as text or as JSON.
#pragma once

#include <ostream>

// Runs the command over the current machine: argv[0] is the program, the rest
// are options. Answers the exit code: 0, or 2 for a bad command line, or 1 when
// the report could not be written.
int runPortsCommand(int argc, const char *const argv[], std::ostream &out, std::ostream &err);
