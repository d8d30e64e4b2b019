// SPDX-License-Identifier: MIT
// The Linux host behind the Win32 functions: a Windows 10 whose COM-port
// device interfaces are the serial ports of the Linux device tree, read from
// sysfs, and whose device files are those in /dev.
//
// Everything is read below one root folder, and nothing outside it: "/" for
// the programs, a small synthetic tree with its own proc/ in tests. The
// machine does not install itself:
//
//     win32::HostMachine host("/tmp/tree/");
//     win32::Machine *previous = win32::setMachine(&host);
#pragma once

#include "device_holders.h"
#include "machine.h"
#include "root_folder.h"

namespace win32 {

class HostMachine final : public Machine {
public:
    explicit HostMachine(const std::string &root = "/");

    std::optional<WindowsVersion> windowsVersion() override;
    // Linux has no Enum tree: the key is empty.
    const RegistryKey &localMachine() override { return registry; }
    // One present interface per serial port below <root>/sys/class/tty,
    // in natural order of the names (ttyS2 before ttyS10).
    std::vector<ComPortInterface> comPortInterfaces() override;
    // Read only when asked: a USB port's vendor and product ids (from its
    // uevent, else idVendor and idProduct), serial, manufacturer and product
    // from its USB device, bInterfaceNumber from its interface's name, served
    // as Windows serves a composite device's interface; a PNP port's id as
    // its hardware id.
    DeviceIdentity identityOf(const ComPortInterface &device) override;
    // Every device's identity; with many ports, a few threads read shares.
    std::vector<DeviceIdentity> identitiesOf(const std::vector<ComPortInterface> &devices) override;
    // Opens "/dev/<name>" below the root, a character device and nothing else.
    // Without sharing it refuses a device that another process has open. The
    // processes' open files are read at the first such open after a listing
    // of the interfaces, once for all the ports of a scan.
    DWORD openDevice(const char *path, DWORD access, DWORD shareMode, intptr_t &token) override;
    void closeDevice(intptr_t token) override;

    // What the machine reads below, ending with '/'.
    const std::string &rootFolder() const { return rootPath; }

    // A walk of fewer ttys with hardware, or a read of fewer identities, than
    // this takes the calling thread alone; each further share this many, up to 8.
    static constexpr size_t portsPerThread = 64;

private:
    std::string rootPath;
    RootFolder root;
    RegistryKey registry;
    bool deviceUseRead = false;
    std::optional<DeviceUse> deviceUse;
};

}  // namespace win32
