// SPDX-License-Identifier: MIT
// vestrel_ports's command run a given number of times in one process, so that
// the system calls and instructions of one scan are the difference between two
// runs and one (bench/compare-peers).
//
//     vestrel_ports_repeated SCANS [OPTION ...]   (the options of vestrel_ports)
#include "ports_command.h"

#include <cstdio>
#include <cstdlib>
#include <vector>

int main(int argc, char *argv[]) {
    StreamOutput out(stdout), err(stderr);
    std::vector<const char *> command = {"vestrel_ports"};
    for (int i = 2; i < argc; ++i) command.push_back(argv[i]);
    for (int scans = argc > 1 ? std::atoi(argv[1]) : 1; scans > 0; --scans)
        if (int status = runPortsCommand(systemPortSource(), static_cast<int>(command.size()), command.data(), out, err))
            return status;
    return 0;
}
