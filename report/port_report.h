// The port report that the window lists and the command line prints: one scan
// with the count-then-fill protocol, and its lines.
#pragma once

#include "ComEnumPorts.h"

#include <cstdint>
#include <string>
#include <vector>

struct PortScan {
    int32_t counted = 0;           // what the counting call answered
    std::vector<ComInfo> records;  // the valid records of the filling call
};

// Counts the ports, then fills exactly that many records; verify goes to both calls.
PortScan scanPorts(int32_t verify);

// Seven lines a record and "*** END ***", or only "No Ports found!" when the
// count was 0. The text stays in the system's ANSI code page.
std::vector<std::string> reportLines(const PortScan &scan);
