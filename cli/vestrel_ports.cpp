// SPDX-License-Identifier: MIT
// The command-line companion of the port locator window.
#include "ports_command.h"

#include <iostream>

#ifdef _WIN32
#include "console_output.h"
#endif

int main(int argc, char *argv[]) {
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (isConsole(handle)) {
        ConsoleBuffer buffer(handle);
        std::ostream console(&buffer);
        return runPortsCommand(argc, argv, console, std::cerr);
    }
    return runPortsCommand(argc, argv, std::cout, std::cerr, TextReport::RecordEncoding);
#else
    return runPortsCommand(argc, argv, std::cout, std::cerr);
#endif
}
