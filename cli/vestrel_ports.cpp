// SPDX-License-Identifier: MIT
// The command-line companion of the port locator window.
#include "ports_command.h"

#include "text_output.h"

#include <cstdio>

#ifdef _WIN32
#include "console_output.h"
#else
#include <signal.h>
#include <unistd.h>
#endif

int main(int argc, char *argv[]) {
    StreamOutput out(stdout), err(stderr);
    PortSource &source = systemPortSource();
#ifdef _WIN32
    HANDLE handle = GetStdHandle(STD_OUTPUT_HANDLE);
    if (isConsole(handle)) {
        ConsoleOutput console(handle);
        return runPortsCommand(source, argc, argv, console, err, TextReport::Utf8, [] { return true; });
    }
    return runPortsCommand(source, argc, argv, out, err, TextReport::RecordEncoding);
#else
    // A reader that leaves (vestrel_ports | head) is a failed write, status 1
    // as the manual says, not a death by SIGPIPE.
    signal(SIGPIPE, SIG_IGN);
    return runPortsCommand(source, argc, argv, out, err, TextReport::Utf8, [] { return isatty(STDOUT_FILENO) == 1; });
#endif
}
