// The command-line companion of the port locator window.
#include "ports_command.h"

#include <iostream>

int main(int argc, char *argv[]) {
    return runPortsCommand(argc, argv, std::cout, std::cerr);
}
