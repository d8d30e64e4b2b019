// SPDX-License-Identifier: MIT
// Reads what Windows device ids tell of a USB device: vendor and product ids,
// serial number and interface, and its place on the bus.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string_view>

// -1 and an empty serial number are unknown.
struct DeviceIds {
    int32_t vendorId = -1;
    int32_t productId = -1;
    int32_t interfaceNumber = -1;
    std::string_view serialNumber;  // a view into the id it was read from
    bool serialInParent = false;    // a composite device's interface: the serial is its parent device's
};

// An instance id, in the forms USB\VID_2341&PID_0043\85736323838351F0E1F1 (the
// serial is the last part), USB\VID_2341&PID_8036&MI_00\6&2d3f1a1&0&0000 (an
// interface of a composite device) and FTDIBUS\VID_0403+PID_6001+A50285BIA\0000
// (the driver's channel letter after the serial: A is interface 0). A last part
// with '&' in it was made up by Windows: the device has no serial.
DeviceIds ReadInstanceId(std::string_view instanceId);

// Takes the vendor and product ids of a hardware id such as
// FTDIBUS\COMPORT&VID_0403&PID_6001 where ids has none yet.
void ReadHardwareId(std::string_view hardwareId, DeviceIds &ids);

// The USB path of a location path such as
// PCIROOT(0)#PCI(1400)#USBROOT(0)#USB(1)#USB(2)#USBMI(0) in Linux's form,
// "1-1.2:1.0", into out (size bytes, always terminated). The interface comes
// from USBMI, else from interfaceNumber, else is left out. Windows uses a
// device's first configuration, which devices number 1. Answers false, with
// out empty, for a path that does not lead to a USB device.
bool UsbLocation(std::string_view locationPath, int32_t interfaceNumber, char *out, size_t size);

// The far end of a Bluetooth serial port, as its instance id tells it.
struct BluetoothIds {
    bool bluetooth = false;  // the id is of the form below
    bool incoming = false;   // all zeros: the port that waits for any device to call
    char address[13] = {};   // 12 lower-case hex digits, "98d331fc1234"; empty when incoming
};

// An instance id of the forms
// BTHENUM\{00001101-0000-1000-8000-00805F9B34FB}_LOCALMFG&0002\7&1F2E3D4C&0&98D331FC1234_C00000000
// (the device part may be _VID&0001005D_PID&0002 instead) and, for the
// incoming port, ...\7&1F2E3D4C&0&000000000000_00000000: the address is the
// 12 hex digits between the last '&' and the '_' of the last part.
BluetoothIds ReadBluetoothId(std::string_view instanceId);
