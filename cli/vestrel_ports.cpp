// SPDX-License-Identifier: MIT
// The command-line companion of the port locator window.
#include "ports_command.h"

#include "text_output.h"

#include <cstdio>

#ifdef _WIN32
#include "console_output.h"
#endif

int main(int argc, char *argv[]) {
    StreamOutput out(stdout), err(stderr);
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (isConsole(handle)) {
        ConsoleOutput console(handle);
        return runPortsCommand(argc, argv, console, err);
    }
    return runPortsCommand(argc, argv, out, err, TextReport::RecordEncoding);
#else
    return runPortsCommand(argc, argv, out, err);
#endif
}
