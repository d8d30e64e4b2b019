// SPDX-License-Identifier: MIT
/* The serial ports as a program over libserialport lists them: sp_list_ports,
 * then every port-info getter of each port. The peer that bench/compare-peers
 * measures vestrel_ports against.
 *
 *     serialport_lister [SCANS]   (default 1; more scans in one process, so
 *                                  that one scan's cost is a difference)
 */
#include <libserialport.h>

#include <stdio.h>
#include <stdlib.h>

static const char *text(const char *s) { return s ? s : "(none)"; }

static int list_once(void) {
    struct sp_port **ports;
    if (sp_list_ports(&ports) != SP_OK) return 1;
    for (int i = 0; ports[i]; i++) {
        const struct sp_port *port = ports[i];
        enum sp_transport transport = sp_get_port_transport(port);
        printf("%s\n    description: %s\n", sp_get_port_name(port), text(sp_get_port_description(port)));
        if (transport == SP_TRANSPORT_USB) {
            int bus = 0, address = 0, vid = 0, pid = 0;
            sp_get_port_usb_bus_address(port, &bus, &address);
            sp_get_port_usb_vid_pid(port, &vid, &pid);
            printf("    usb: bus %d address %d id %04x:%04x\n    manufacturer: %s\n    product: %s\n    serial: %s\n",
                   bus, address, vid, pid, text(sp_get_port_usb_manufacturer(port)),
                   text(sp_get_port_usb_product(port)), text(sp_get_port_usb_serial(port)));
        } else if (transport == SP_TRANSPORT_BLUETOOTH) {
            printf("    bluetooth: %s\n", text(sp_get_port_bluetooth_address(port)));
        }
    }
    sp_free_port_list(ports);
    return 0;
}

int main(int argc, char **argv) {
    int scans = argc > 1 ? atoi(argv[1]) : 1;
    for (int i = 0; i < scans; i++)
        if (list_once() != 0) return 1;
    return 0;
}
