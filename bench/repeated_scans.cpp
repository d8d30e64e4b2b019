// vestrel_ports's command run a given number of times in one process, so that
// the system calls and instructions of one scan are the difference between two
// runs and one (bench/compare-peers).
//
//     vestrel_ports_repeated SCANS
#include "ports_command.h"

#include <clocale>
#include <cstdlib>
#include <iostream>

int main(int argc, char *argv[]) {
    std::setlocale(LC_CTYPE, "");  // as vestrel_ports does
    const char *const command[] = {"vestrel_ports", nullptr};
    for (int scans = argc > 1 ? std::atoi(argv[1]) : 1; scans > 0; --scans)
        if (int status = runPortsCommand(1, command, std::cout, std::cerr)) return status;
    return 0;
}
