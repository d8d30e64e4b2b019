// SPDX-License-Identifier: MIT
// Builds a synthetic tree of many ports, or walks one, so that the system
// calls of a walk can be counted from outside:
//
//     root=$(host_walk build 100 67 3)       # USB ports, consoles, placeholder UARTs
//     strace -f -c host_walk walk "$root" 10  # ten counting walks
#include "host_tree.h"
#include "linux_port_source.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

int main(int argc, char *argv[]) {
    if (argc == 5 && std::strcmp(argv[1], "build") == 0) {
        HostTree tree;
        tree.keep = true;
        const int usbPorts = std::atoi(argv[2]), consoles = std::atoi(argv[3]), placeholders = std::atoi(argv[4]);
        for (int i = 0; i < usbPorts; ++i)
            tree.usbSerialAdapter("sys/devices/pci0000:00/0000:00:14.0/usb1/1-" + std::to_string(i + 1),
                                  "ttyUSB" + std::to_string(i), "FT232R USB UART");
        for (int i = 0; i < consoles; ++i) tree.console("tty" + std::to_string(i));
        for (int i = 1; i <= placeholders; ++i)
            tree.uart("sys/devices/platform/serial8250", "platform", "serial8250", "ttyS" + std::to_string(i), "0\n", i);
        std::printf("%s\n", tree.root().c_str());
        return 0;
    }
    if (argc == 4 && std::strcmp(argv[1], "walk") == 0) {
        linux_host::RootFolder root(argv[2]);
        int32_t count = 0;
        for (int i = std::atoi(argv[3]); i > 0; --i) count = linux_host::enumeratePorts(root, nullptr, 0, 0);
        std::printf("%d\n", static_cast<int>(count));
        return 0;
    }
    std::fprintf(stderr, "usage: host_walk build <usb ports> <consoles> <placeholders>\n"
                         "       host_walk walk <root> <walks>\n");
    return 2;
}
