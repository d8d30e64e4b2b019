// SPDX-License-Identifier: MIT
// The Linux host: a Windows 10 to the enumeration, whose COM-port device
// interfaces are the serial ports of the Linux device tree, read from sysfs,
// and whose device files are those in /dev. What Windows would tell through
// made-up device ids (which device a port belongs to), and whether the device
// tree could be read at all, it tells as the facts sysfs holds.
//
// Everything is read below one root folder, and nothing outside it: "/" for
// the programs, a small synthetic tree with its own proc/ in tests. The
// machine does not install itself; linux_host::InstalledHost does that:
//
//     linux_host::HostMachine host("/tmp/tree/");
//     win32::Machine *previous = win32::setMachine(&host);
#pragma once

#include "device_holders.h"
#include "host_facts.h"
#include "machine.h"
#include "root_folder.h"

#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

namespace linux_host {

class HostMachine final : public win32::Machine, public HostFacts {
public:
    explicit HostMachine(const std::string &root = "/");

    std::optional<win32::WindowsVersion> windowsVersion() override;
    // Linux has no Enum tree: the key is empty.
    const win32::RegistryKey &localMachine() override { return registry; }
    // One present interface per serial port below <root>/sys/class/tty, a
    // Bluetooth RFCOMM link among them, in natural order of the names (ttyS2
    // before ttyS10).
    std::vector<win32::ComPortInterface> comPortInterfaces() override;
    // Opens "/dev/<name>" below the root, a character device and nothing else.
    // Without sharing it refuses a device that another process has open. The
    // processes' open files are read at the first such open after a listing
    // of the interfaces, once for all the ports of a scan.
    DWORD openDevice(const char *path, DWORD access, DWORD shareMode, intptr_t &token) override;
    void closeDevice(intptr_t token) override;

    // Why sys/class/tty could not be opened at the last listing.
    std::optional<std::string> listingFailure() const override { return failure; }
    bool tellsIdentities() const override { return true; }
    // A USB port's vendor and product ids, serial, manufacturer and product
    // from its USB device, its interface number and place on the bus from its
    // interface's name, each as sysfs holds it; a PNP port's id as its
    // hardware id. With many ports, a few threads read shares.
    void fillIdentities(const ComInfo *records, ComIdentity *identities, size_t count) override;
    // The stable names in /dev/serial/by-id and by-path that lead to each
    // port's node, both folders read once a call; a USB port's interface
    // string. A Bluetooth link's far end stays unknown.
    void fillNames(const ComInfo *records, PortNames *names, size_t count) override;
    // Each port's kernel driver, and its module's version where sysfs tells one.
    void fillDrivers(const ComInfo *records, PortDriver *drivers, size_t count) override;
    MissingSearch missingDevices() override;

    // What the machine reads below, ending with '/'.
    const std::string &rootFolder() const { return rootPath; }
    // The folder itself, for the other readers of the same host.
    const RootFolder &folder() const { return root; }

    // A walk of fewer ttys with hardware, or a read of fewer identities, than
    // this takes the calling thread alone; each further share this many, up to 8.
    static constexpr size_t portsPerThread = 64;

private:
    // What the last listing found of each port's hardware, by device path.
    struct Listed {
        std::string hardware;                // "usb:" and the interface, "pnp:" and the device, or nothing
        std::optional<std::string> product;  // a USB device's product string, read already
        std::string driverDir;               // the device whose driver drives the port; empty: none
    };

    std::string rootPath;
    RootFolder root;
    win32::RegistryKey registry;
    bool deviceUseRead = false;
    std::optional<DeviceUse> deviceUse;
    std::optional<std::string> failure;
    // In the listing's order; indexed by device path only when a query asks,
    // so a plain listing pays for no index.
    std::vector<std::pair<std::string, Listed>> listed;
    std::unordered_map<std::string_view, const Listed *> listedByPath;
    // The hardware of the record's port in the last listing, or null. Index
    // first, from one thread, before the queries are shared out.
    void indexListed();
    const Listed *listedOf(const ComInfo &record) const;
};

}  // namespace linux_host
