// SPDX-License-Identifier: MIT
// The machine behind the project's own Win32 functions on Linux.
//
// The functions in windows.h and setupapi.h keep the Win32 contract (buffer
// sizes, error codes, handles) in one place; a Machine only supplies the facts:
// the Windows version, the registry, the present COM-port interfaces and the
// device files. The tests and fuzzers of the Windows enumeration use the
// simulated machine; the Linux programs read sysfs without any of this.
#pragma once

#include <windows.h>
#include <cfgmgr32.h>

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace win32 {

struct WindowsVersion {
    DWORD major = 10;
    DWORD minor = 0;
    DWORD platformId = VER_PLATFORM_WIN32_NT;
};

struct RegistryValue {
    std::string name;
    std::string data;  // the bytes exactly as stored; nothing is added on reading
    DWORD type = REG_SZ;
};

// One registry key and everything below it. Names compare without regard to
// ASCII letter case, as Windows compares them; subkeys keep their order.
struct RegistryKey {
    std::string name;
    std::vector<RegistryValue> values;
    std::vector<RegistryKey> subkeys;
    bool failsToOpen = false;  // RegOpenKeyExA answers ERROR_ACCESS_DENIED

    // The key at a backslash-separated path below this one, created if missing.
    RegistryKey &key(std::string_view path);
    // Sets a value to exactly these bytes.
    RegistryKey &setBytes(std::string_view valueName, std::string_view bytes);
    // Sets a text value as Windows stores one: the text and its terminating NUL.
    RegistryKey &setText(std::string_view valueName, std::string_view text);

    const RegistryKey *findSubkey(std::string_view subkeyName) const;
    const RegistryValue *findValue(std::string_view valueName) const;
};

// A device key that holds only "PortName", as the port class installer leaves it.
RegistryKey portNameKey(std::string_view portName);

// What the device behind an interface tells of itself, through its device
// instance id, its parent's and its identity properties. An absent value makes
// its query fail. Texts are 8-bit; the bus-reported description is UTF-8 here
// and UTF-16 on the way out, as Windows serves it.
struct DeviceIdentity {
    std::optional<std::string> instanceId;        // USB\VID_0403&PID_6001\A50285BI
    std::optional<std::string> parentInstanceId;  // the parent device node's; none: no parent
    std::vector<std::string> hardwareIds;         // REG_MULTI_SZ; empty: the query fails
    std::optional<std::string> manufacturer;      // SPDRP_MFG
    std::optional<std::string> busReportedDescription;
    std::vector<std::string> locationPaths;       // REG_MULTI_SZ; empty: the query fails
    std::optional<std::string> parentBusReportedDescription = {};  // the parent device node's
};

// A present interface of the COM-port device interface class. The texts are
// served as REG_SZ properties, with a terminating NUL; an absent one makes its
// property query fail.
struct ComPortInterface {
    std::string devicePath;
    std::optional<std::string> friendlyName;
    std::optional<std::string> description;
    std::optional<std::string> locationInformation;
    std::optional<RegistryKey> deviceKey;
    DeviceIdentity identity = {};
    // The driver: SPDRP_SERVICE, and the driver key (DIREG_DRV) with
    // ProviderName, DriverVersion and DriverDate as the driver's .inf wrote them.
    std::optional<std::string> service = {};
    std::optional<RegistryKey> driverKey = {};
};

// A present device node, as the sets of a whole enumerator list it
// (SetupDiGetClassDevsA with DIGCF_ALLCLASSES: every device whose instance id
// begins with that enumerator). Its instance id also names it to the CM_
// calls, which find its parent by parentInstanceId; a COM-port interface's
// device or parent is the present device of the same instance id. An absent
// value makes its property query fail.
struct InstalledDevice {
    std::string instanceId;                       // USB\VID_0403&PID_6001\A50285BI
    std::optional<std::string> parentInstanceId;  // none: the root of the tree
    std::vector<std::string> hardwareIds;         // REG_MULTI_SZ; empty: the query fails
    std::vector<std::string> compatibleIds;       // REG_MULTI_SZ; empty: the query fails
    std::optional<std::string> description;       // SPDRP_DEVICEDESC
    std::optional<std::string> manufacturer;      // SPDRP_MFG
    std::optional<std::string> service;           // SPDRP_SERVICE
    std::optional<DWORD> configFlags;             // SPDRP_CONFIGFLAGS, REG_DWORD
    std::vector<std::string> locationPaths;       // REG_MULTI_SZ; empty: the query fails
    DWORD status = DN_DRIVER_LOADED | DN_STARTED; // CM_Get_DevNode_Status's DN_ bits: running
    DWORD problem = 0;                            // its CM_PROB_ code, with DN_HAS_PROBLEM
    bool statusUnwritten = false;                 // the call succeeds and writes nothing, as Wine's does
    // A device of a setup class (Ports, Modem) is listed by the set of that
    // class (SetupDiGetClassDevsA with its class GUID), and opens its keys.
    std::optional<GUID> setupClass = {};
    std::optional<std::string> friendlyName = {};         // SPDRP_FRIENDLYNAME
    std::optional<std::string> locationInformation = {};  // SPDRP_LOCATION_INFORMATION
    std::optional<RegistryKey> deviceKey = {};            // DIREG_DEV: "PortName"
    std::optional<RegistryKey> driverKey = {};            // DIREG_DRV
    // Installed but unplugged, or never started: no enumerator's set, no
    // DIGCF_PRESENT set and no CM_ call finds it; its class's other sets do.
    bool present = true;
};

// The setup classes whose devices are serial ports.
extern const GUID portsClass;  // {4D36E978-E325-11CE-BFC1-08002BE10318}
extern const GUID modemClass;  // {4D36E96D-E325-11CE-BFC1-08002BE10318}

// A handle that a process holds, as the system's handle table lists it, and
// what the calls on a duplicate of it answer.
struct ProcessHandle {
    uintptr_t value = 0;                    // the handle's value in its process
    uint16_t typeIndex = 0;                 // the kind of object, as the table numbers it
    bool file = true;                       // a file object: else GetFileType fails with ERROR_INVALID_HANDLE
    DWORD fileType = FILE_TYPE_CHAR;        // what GetFileType answers for a file
    std::optional<std::string> objectName;  // NtQueryObject's name, ANSI; none: the query fails
    bool nameQueryHangs = false;            // the name query blocks, as on a synchronous pipe
    bool fileTypeHangs = false;             // GetFileType blocks too, as it may on a pipe with a read pending
    bool duplicates = true;                 // else DuplicateHandle fails with ERROR_NOT_SUPPORTED
};

// A running process.
struct SystemProcess {
    DWORD id = 0;
    std::string imageName;       // as the process list names it: "putty.exe"
    bool opens = true;           // else OpenProcess fails with ERROR_ACCESS_DENIED for this account
    std::vector<ProcessHandle> handles;
};

class Machine {
public:
    virtual ~Machine() = default;

    // Nothing: GetVersionExA fails.
    virtual std::optional<WindowsVersion> windowsVersion() = 0;
    // The tree below HKEY_LOCAL_MACHINE; it must stay unchanged while keys are open.
    virtual const RegistryKey &localMachine() = 0;
    // Taken once per SetupDiGetClassDevsA: the set keeps what it was given.
    virtual std::vector<ComPortInterface> comPortInterfaces() = 0;
    // The installed device nodes, taken once per set and by each CM_ call
    // about one of them: the present ones, and the unplugged or never
    // started ones (present false) that only a class's set without
    // DIGCF_PRESENT lists.
    virtual std::vector<InstalledDevice> installedDevices() { return {}; }
    // The running processes and their handles; null: the handle table cannot be
    // read (NtQuerySystemInformation answers STATUS_ACCESS_DENIED). They must
    // stay unchanged while a process handle is open.
    virtual const std::vector<SystemProcess> *processes() { return nullptr; }
    virtual DWORD currentProcessId() { return 4242; }
    // Called from a query's own thread for a handle whose name or file type
    // query hangs: returns when the query may end.
    virtual void holdNameQuery() {}
    // The targets QueryDosDeviceA answers for a DOS device name ("COM3"), or
    // none for a name that is not defined.
    virtual std::vector<std::string> dosDeviceTargets(std::string_view) { return {}; }

    virtual bool hasLibrary(std::string_view fileName);  // "setupapi.dll" or "ntdll.dll", any letter case
    virtual bool hasEntry(std::string_view entryName);   // in that library, the CM_ calls among them

    // Opens a device file as CreateFileA was asked to. Answers ERROR_SUCCESS and a
    // token for closeDevice, or the Win32 error of the failed open.
    virtual DWORD openDevice(const char *path, DWORD access, DWORD shareMode, intptr_t &token) = 0;
    virtual void closeDevice(intptr_t token) = 0;

    // Called at the start of every call that can fail, with the call's Win32
    // name; a non-zero Win32 error makes the call fail with it. Calls that only
    // release something (RegCloseKey, CloseHandle, SetupDiDestroyDeviceInfoList)
    // never fail and are not announced.
    virtual DWORD beforeCall(std::string_view call);
};

// The machine that serves the calls from now on; null leaves none, and a call
// without a machine aborts the process. Answers the one installed before, or null.
Machine *setMachine(Machine *machine);
Machine &currentMachine();

// What callers have opened and not yet closed, on whatever machine.
struct OpenHandles {
    int keys = 0;
    int files = 0;
    int deviceInfoSets = 0;
    int objects = 0;  // processes, duplicated handles and threads
    bool operator==(const OpenHandles &) const = default;
};
OpenHandles openHandles();

// ASCII-only case-insensitive comparison, as Windows compares registry and device names.
bool equalsIgnoringCase(std::string_view a, std::string_view b);

// Takes the first name off a backslash-separated key path; empty parts are
// skipped, and an empty result means the path is used up.
std::string_view takeKeyName(std::string_view &path);

}  // namespace win32
