// The command-line companion of the port locator window.
#include "ports_command.h"

#include <clocale>
#include <iostream>

int main(int argc, char *argv[]) {
    // The records' text is in the locale's character set; JSON needs to know which.
    std::setlocale(LC_CTYPE, "");
    return runPortsCommand(argc, argv, std::cout, std::cerr);
}
