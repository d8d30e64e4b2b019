// SPDX-License-Identifier: MIT
// The present devices of the USB and FTDIBUS enumerators whose ids tell a
// serial adapter, less those with a COM port on them or below them, each
// judged by its device node's status or, where Windows tells none, by its
// configuration flags.
#include "ComMissingDevices.h"
#include "FixedText.h"
#include "DeviceIds.h"
#include "SetupApiBinding.h"
#include "SerialChips.h"
#include "ascii.h"

#include <windows.h>
#include <setupapi.h>
#include <cfgmgr32.h>

#include <cstdlib>
#include <cstring>
#include <string_view>

namespace {

// CONFIGFLAG_DISABLED and CONFIGFLAG_FAILEDINSTALL of SPDRP_CONFIGFLAGS.
const DWORD configFlagDisabled = 0x00000001;
const DWORD configFlagFailedInstall = 0x00000040;

const size_t idSize = sizeof(ComMissingDevice::szInstanceId);
const size_t fieldSize = sizeof(ComMissingDevice::szProduct);
// A tree deeper than this is no tree: the walk up from a port gives up.
const int maxGenerations = 64;

const char *ChipDriver(std::string_view hardwareId) {
    DeviceIds ids;
    ReadHardwareId(hardwareId, ids);
    const SerialChip *chip = FindSerialChip(ids.vendorId, ids.productId);
    return chip != nullptr ? chip->windowsDriver : nullptr;
}

// A CDC-ACM interface, which Windows' usbser drives: USB\Class_02&SubClass_02, with or without &Prot_xx.
bool IsCdcAcm(std::string_view compatibleId) {
    const std::string_view acm = "USB\\Class_02&SubClass_02";
    return startsWithIgnoringAsciiCase(compatibleId, acm) &&
           (compatibleId.size() == acm.size() || compatibleId[acm.size()] == '&');
}

// Whether a device is on USB, or on FTDI's bus below a USB device.
bool OnUsb(const char *instanceId) {
    return startsWithIgnoringAsciiCase(instanceId, "USB\\") || startsWithIgnoringAsciiCase(instanceId, "FTDIBUS\\");
}

// Without the walk up the tree a port below a device could not be told.
bool BindMissingCalls() {
    if (!LoadSetupApi()) return false;
    BindIdentityCalls();
    BindDeviceSetCalls();
    return PSetupDiGetClassDevs && PSetupDiEnumDeviceInfo && PSetupDiEnumDeviceInterfaces &&
           PSetupDiGetDeviceInterfaceDetail && PSetupDiGetDeviceInstanceId && PSetupDiGetDeviceRegistryProperty &&
           PSetupDiDestroyDeviceInfoList && PCM_Get_Parent && PCM_Get_Device_ID;
}

// A list of ids, as QueryMultiText reads it; answers false only where the
// read failed, not where the device has none (ERROR_INVALID_DATA) or more
// than fit, as no serial adapter has.
bool QueryIds(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, DWORD property, char (&ids)[2048]) {
    if (QueryMultiText(hDevInfo, devInfo, property, ids)) return true;
    const DWORD error = GetLastError();
    return error == ERROR_INVALID_DATA || error == ERROR_INSUFFICIENT_BUFFER;
}

// Instance ids, each in 256 bytes, in memory the caller frees.
struct IdList {
    char (*ids)[idSize] = nullptr;
    int32_t count = 0;
    int32_t room = 0;
};

// Makes room for one more item; false when memory runs out.
template <typename Item> bool Grow(Item *&items, int32_t count, int32_t &room) {
    if (count < room) return true;
    const int32_t more = room == 0 ? 16 : room * 2;
    void *grown = std::realloc(items, sizeof(Item) * static_cast<size_t>(more));
    if (grown == nullptr) return false;
    items = static_cast<Item *>(grown);
    room = more;
    return true;
}

// The configuration manager's calls and memory tell no Win32 error: a read
// they fail says the general one.
bool FailRead() {
    SetLastError(ERROR_GEN_FAILURE);
    return false;
}

bool AddId(IdList &list, const char *id) {
    if (!Grow(list.ids, list.count, list.room)) return FailRead();
    CopyText(list.ids[list.count++], idSize, id);
    return true;
}

bool HasId(const IdList &list, const char *id) {
    for (int32_t i = 0; i < list.count; ++i)
        if (equalsIgnoringAsciiCase(list.ids[i], id)) return true;
    return false;
}

// Adds the instance ids of a COM port device's ancestors, up to the first off
// USB, above which no device is a USB device. Answers false where the walk
// could not be completed.
bool AddAncestors(DEVINST node, IdList &owners) {
    for (int generation = 0; generation < maxGenerations; ++generation) {
        DEVINST parent = 0;
        const CONFIGRET result = PCM_Get_Parent(&parent, node, 0);
        if (result == CR_NO_SUCH_DEVNODE) return true;  // the root of the tree
        if (result != CR_SUCCESS) return FailRead();
        char parentId[idSize] = {};
        if (PCM_Get_Device_ID(parent, parentId, sizeof parentId - 1, 0) != CR_SUCCESS) return FailRead();
        if (!AddId(owners, parentId)) return false;
        if (!OnUsb(parentId)) return true;
        node = parent;
    }
    return FailRead();
}

// The instance ids of every present COM port's device and of its ancestors.
// Answers false where any port's could not be read: then no device can be
// told to have none.
bool ReadPortOwners(IdList &owners, DWORD &error) {
    SetLastError(ERROR_SUCCESS);
    HDEVINFO hDevInfo = PSetupDiGetClassDevs(&GUID_CLASS_COMPORT_EX, nullptr, nullptr,
                                             DIGCF_PRESENT | DIGCF_DEVICEINTERFACE);
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return false;
    }
    // Room for any device path: only the device of the interface is wanted.
    const DWORD detailSize = 2048;
    auto *detail = static_cast<SP_DEVICE_INTERFACE_DETAIL_DATA_A *>(std::malloc(detailSize));
    bool allRead = detail != nullptr || FailRead();
    for (DWORD index = 0; allRead; ++index) {
        SP_DEVICE_INTERFACE_DATA interfaceData = {};
        interfaceData.cbSize = sizeof interfaceData;
        if (!PSetupDiEnumDeviceInterfaces(hDevInfo, nullptr, &GUID_CLASS_COMPORT_EX, index, &interfaceData)) {
            allRead = GetLastError() == ERROR_NO_MORE_ITEMS;
            break;
        }
        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof devInfo;
        std::memset(detail, 0, detailSize);
        detail->cbSize = sizeof(SP_DEVICE_INTERFACE_DETAIL_DATA_A);
        char id[idSize] = {};
        allRead = PSetupDiGetDeviceInterfaceDetail(hDevInfo, &interfaceData, detail, detailSize, nullptr, &devInfo) &&
                PSetupDiGetDeviceInstanceId(hDevInfo, &devInfo, id, sizeof id - 1, nullptr) && AddId(owners, id) &&
                AddAncestors(devInfo.DevInst, owners);
    }
    if (!allRead) error = GetLastError();
    std::free(detail);
    PSetupDiDestroyDeviceInfoList(hDevInfo);
    return allRead;
}

// One device whose ids tell a serial adapter.
struct Candidate {
    ComMissingDevice record;
    char parentId[idSize];  // empty: the device has no parent
    bool hasPort;           // a COM port is on it or below it
    int32_t listedUnder;    // the candidate it is listed under
};

struct CandidateList {
    Candidate *items = nullptr;
    int32_t count = 0;
    int32_t room = 0;
};

// The reason from the device node's status; where Windows tells none (the
// call fails, or leaves both outputs zero as Wine's does), from the
// configuration flags; else unknown.
void ReadReason(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, ComMissingDevice &record) {
    // Zeroed first: a call that writes nothing must read as no answer, which
    // sets neither bit below.
    ULONG status = 0, problem = 0;
    const bool answered = PCM_Get_DevNode_Status != nullptr &&
                          PCM_Get_DevNode_Status(&status, &problem, devInfo->DevInst, 0) == CR_SUCCESS;
    if (answered && (status & DN_HAS_PROBLEM)) {
        record.bProblemKnown = 1;
        record.nProblemCode = problem;
        switch (problem) {
        case CM_PROB_DISABLED: record.nReason = ComMissingDisabled; break;
        case CM_PROB_FAILED_START: record.nReason = ComMissingFailedStart; break;
        case CM_PROB_FAILED_INSTALL:
        case CM_PROB_NOT_CONFIGURED: record.nReason = ComMissingNoDriver; break;
        default: record.nReason = ComMissingProblem; break;
        }
        return;
    }
    if (answered && (status & DN_STARTED)) {
        record.nReason = ComMissingOtherDriver;
        return;
    }
    DWORD flags = 0, type = 0;
    if (!PSetupDiGetDeviceRegistryProperty(hDevInfo, devInfo, SPDRP_CONFIGFLAGS, &type,
                                           reinterpret_cast<PBYTE>(&flags), sizeof flags, nullptr) ||
        type != REG_DWORD)
        return;
    if (flags & configFlagFailedInstall)
        record.nReason = ComMissingNoDriver;
    else if (flags & configFlagDisabled)
        record.nReason = ComMissingDisabled;
}

// How the read of one device of a set went.
enum Read { NoCandidate, IsCandidate, ReadFailed };

// Reads a device of an enumerator's set. A device whose ids or place in the
// tree cannot be read fails the whole search: it might be one to list, or
// the one that others are listed under.
Read ReadCandidate(HDEVINFO hDevInfo, SP_DEVINFO_DATA *devInfo, const IdList &owners, Candidate &candidate) {
    std::memset(&candidate, 0, sizeof candidate);
    ComMissingDevice &record = candidate.record;
    if (!PSetupDiGetDeviceInstanceId(hDevInfo, devInfo, record.szInstanceId, idSize - 1, nullptr)) return ReadFailed;
    record.szInstanceId[idSize - 1] = '\0';

    const char *expected = nullptr;
    char hardwareIds[2048];
    if (!QueryIds(hDevInfo, devInfo, SPDRP_HARDWAREID, hardwareIds)) return ReadFailed;
    for (const char *id = hardwareIds; *id != '\0' && expected == nullptr; id += std::strlen(id) + 1)
        expected = ChipDriver(id);
    char compatibleIds[2048];
    if (expected == nullptr && !QueryIds(hDevInfo, devInfo, SPDRP_COMPATIBLEIDS, compatibleIds)) return ReadFailed;
    for (const char *id = compatibleIds; expected == nullptr && *id != '\0'; id += std::strlen(id) + 1)
        if (IsCdcAcm(id)) expected = "usbser";
    if (expected == nullptr) return NoCandidate;
    CopyText(record.szExpectedDriver, fieldSize, expected);

    DEVINST parent = 0;
    const CONFIGRET result = PCM_Get_Parent(&parent, devInfo->DevInst, 0);
    if (result == CR_SUCCESS) {
        if (PCM_Get_Device_ID(parent, candidate.parentId, sizeof candidate.parentId - 1, 0) != CR_SUCCESS) {
            FailRead();
            return ReadFailed;
        }
        candidate.parentId[idSize - 1] = '\0';
    } else if (result != CR_NO_SUCH_DEVNODE) {  // the root of the tree, or Wine's answer for every device
        FailRead();
        return ReadFailed;
    }

    DeviceIds ids = ReadInstanceId(record.szInstanceId);
    ReadHardwareId(hardwareIds, ids);
    // A composite device's interface has its parent device's serial number.
    DeviceIds parentIds = ReadInstanceId(candidate.parentId);
    if (ids.serialInParent && parentIds.vendorId == ids.vendorId && parentIds.productId == ids.productId &&
        !parentIds.serialInParent)
        ids.serialNumber = parentIds.serialNumber;
    record.nVendorId = ids.vendorId;
    record.nProductId = ids.productId;
    record.nInterfaceNumber = ids.interfaceNumber;
    CopyView(record.szSerialNumber, fieldSize, ids.serialNumber);

    char text[256];
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_MFG, text)) CopyText(record.szManufacturer, fieldSize, text);
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_DEVICEDESC, text)) CopyText(record.szProduct, fieldSize, text);
    if (QueryTextProperty(hDevInfo, devInfo, SPDRP_SERVICE, text)) CopyText(record.szService, fieldSize, text);
    char paths[2048];
    if (QueryMultiText(hDevInfo, devInfo, SPDRP_LOCATION_PATHS, paths))
        for (const char *path = paths; *path != '\0'; path += std::strlen(path) + 1)
            if (UsbLocation(path, ids.interfaceNumber, record.szLocation, fieldSize)) break;

    candidate.hasPort = HasId(owners, record.szInstanceId);
    if (!candidate.hasPort) ReadReason(hDevInfo, devInfo, record);
    return IsCandidate;
}

// The candidates among the present devices of one enumerator; answers false
// where they could not all be read. Windows knows no enumerator that no
// device was ever installed by, and says ERROR_INVALID_DATA: a system
// without FTDI's driver has no FTDIBUS devices. Any other error is a failure.
bool ReadCandidates(const char *enumerator, const IdList &owners, CandidateList &list, DWORD &error) {
    SetLastError(ERROR_SUCCESS);
    HDEVINFO hDevInfo = PSetupDiGetClassDevs(nullptr, enumerator, nullptr, DIGCF_ALLCLASSES | DIGCF_PRESENT);
    if (hDevInfo == INVALID_HANDLE_VALUE) {
        error = GetLastError();
        return error == ERROR_INVALID_DATA;
    }
    bool allRead = true;
    for (DWORD index = 0; allRead; ++index) {
        SP_DEVINFO_DATA devInfo = {};
        devInfo.cbSize = sizeof devInfo;
        if (!PSetupDiEnumDeviceInfo(hDevInfo, index, &devInfo)) {
            allRead = GetLastError() == ERROR_NO_MORE_ITEMS;
            break;
        }
        allRead = Grow(list.items, list.count, list.room) || FailRead();
        Read read = allRead ? ReadCandidate(hDevInfo, &devInfo, owners, list.items[list.count]) : ReadFailed;
        if (read == IsCandidate) ++list.count;
        allRead = read != ReadFailed;
    }
    if (!allRead) error = GetLastError();
    PSetupDiDestroyDeviceInfoList(hDevInfo);
    return allRead;
}

int32_t IndexOf(const CandidateList &list, const char *instanceId) {
    if (instanceId[0] == '\0') return -1;
    for (int32_t i = 0; i < list.count; ++i)
        if (equalsIgnoringAsciiCase(list.items[i].record.szInstanceId, instanceId)) return i;
    return -1;
}

// How much a reason tells a person: a problem more than a driver that made
// no port, that more than nothing.
int32_t ReasonWeight(int32_t reason) {
    if (reason == ComMissingUnknown) return 0;
    return reason == ComMissingOtherDriver ? 1 : 2;
}

// Lists each device once: a candidate below another (a composite device's
// interface, the FTDI driver's device below its USB device) goes with its
// topmost candidate ancestor, which is listed with the reason that tells the
// most among them, and not at all when any of them has a COM port.
int32_t ListDevices(CandidateList &list, ComMissingDevice *devices, int32_t capacity) {
    for (int32_t i = 0; i < list.count; ++i) {
        int32_t listedUnder = i;
        for (int32_t step = 0; step < list.count; ++step) {  // a loop in the tree ends too
            int32_t parent = IndexOf(list, list.items[listedUnder].parentId);
            if (parent < 0 || parent == i) break;
            listedUnder = parent;
        }
        list.items[i].listedUnder = listedUnder;
    }
    int32_t count = 0;
    for (int32_t i = 0; i < list.count && (capacity == 0 || count < capacity); ++i) {
        if (list.items[i].listedUnder != i) continue;
        bool hasPort = false;
        int32_t judged = i;
        for (int32_t j = 0; j < list.count; ++j) {
            if (list.items[j].listedUnder != i) continue;
            hasPort = hasPort || list.items[j].hasPort;
            if (ReasonWeight(list.items[j].record.nReason) > ReasonWeight(list.items[judged].record.nReason)) judged = j;
        }
        if (hasPort) continue;
        if (capacity > 0) {
            ComMissingDevice &device = devices[count];
            device = list.items[i].record;
            if (judged != i) {
                const ComMissingDevice &below = list.items[judged].record;
                device.nReason = below.nReason;
                device.bProblemKnown = below.bProblemKnown;
                device.nProblemCode = below.nProblemCode;
                device.nInterfaceNumber = below.nInterfaceNumber;
                CopyText(device.szService, fieldSize, below.szService);
            }
        }
        ++count;
    }
    return count;
}

}  // namespace

int32_t ComFindMissingDevices(ComMissingDevice *devices, int32_t capacity) {
    return ComFindMissingDevicesWithReadError(devices, capacity, nullptr);
}

int32_t ComFindMissingDevicesWithReadError(ComMissingDevice *devices, int32_t capacity, uint32_t *readError) {
    if (readError != nullptr) *readError = ERROR_SUCCESS;
    if (capacity < 0) return 0;
    if (capacity > 0) std::memset(devices, 0, sizeof(ComMissingDevice) * static_cast<size_t>(capacity));

    // The error of the call that failed, before the cleanup's calls may set another.
    auto failed = [readError]() {
        const DWORD error = GetLastError();
        if (readError != nullptr) *readError = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
        return 0;
    };
    // Windows 2000 and later: the older generations have no device tree to ask.
    OSVERSIONINFOA versionInfo = {};
    versionInfo.dwOSVersionInfoSize = sizeof versionInfo;
    if (!GetVersionExA(&versionInfo)) return failed();
    if (versionInfo.dwMajorVersion <= 4) return 0;
    SetLastError(ERROR_SUCCESS);
    if (!BindMissingCalls()) return failed();

    IdList owners;
    CandidateList candidates;
    int32_t count = 0;
    DWORD error = ERROR_SUCCESS;
    // The FTDI driver's devices are listed under the USB devices'.
    if (ReadPortOwners(owners, error) && ReadCandidates("USB", owners, candidates, error) &&
        ReadCandidates("FTDIBUS", owners, candidates, error))
        count = ListDevices(candidates, devices, capacity);
    else if (readError != nullptr)
        *readError = error != ERROR_SUCCESS ? error : ERROR_GEN_FAILURE;
    std::free(owners.ids);
    std::free(candidates.items);
    return count;
}
