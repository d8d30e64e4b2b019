// SPDX-License-Identifier: MIT
// GetVersionExA, the run-time library binding, device files and the last error.
#include "handles.h"
#include "utf8.h"

#include <cfgmgr32.h>

#include <cstring>
#include <string>

namespace {

thread_local DWORD lastError = ERROR_SUCCESS;

// The libraries the machine can offer; their module handles are fixed tokens.
HMODULE const setupApiModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x5e700000));
HMODULE const ntdllModule = reinterpret_cast<HMODULE>(static_cast<uintptr_t>(0x7c900000));

struct Entry {
    const char *name;
    FARPROC address;
};

template <typename F> FARPROC entryAddress(F *function) {
    return reinterpret_cast<FARPROC>(reinterpret_cast<void *>(function));
}

const Entry setupApiEntries[] = {
    {"SetupDiGetClassDevsA", entryAddress(&SetupDiGetClassDevsA)},
    {"SetupDiOpenDevRegKey", entryAddress(&SetupDiOpenDevRegKey)},
    {"SetupDiEnumDeviceInterfaces", entryAddress(&SetupDiEnumDeviceInterfaces)},
    {"SetupDiGetDeviceInterfaceDetailA", entryAddress(&SetupDiGetDeviceInterfaceDetailA)},
    {"SetupDiGetDeviceRegistryPropertyA", entryAddress(&SetupDiGetDeviceRegistryPropertyA)},
    {"SetupDiDestroyDeviceInfoList", entryAddress(&SetupDiDestroyDeviceInfoList)},
    {"SetupDiGetDeviceInstanceIdA", entryAddress(&SetupDiGetDeviceInstanceIdA)},
    {"SetupDiGetDevicePropertyW", entryAddress(&SetupDiGetDevicePropertyW)},
    {"CM_Get_Parent", entryAddress(&CM_Get_Parent)},
    {"CM_Get_Device_IDA", entryAddress(&CM_Get_Device_IDA)},
    {"SetupDiEnumDeviceInfo", entryAddress(&SetupDiEnumDeviceInfo)},
    {"CM_Get_DevNode_Status", entryAddress(&CM_Get_DevNode_Status)},
    {"CM_Get_DevNode_PropertyW", entryAddress(&CM_Get_DevNode_PropertyW)},
};

const Entry ntdllEntries[] = {
    {"NtQuerySystemInformation", entryAddress(&NtQuerySystemInformation)},
    {"NtQueryObject", entryAddress(&NtQueryObject)},
};

}  // namespace

extern "C" {

DWORD WINAPI GetLastError(void) { return lastError; }

void WINAPI SetLastError(DWORD dwErrCode) { lastError = dwErrCode; }

BOOL WINAPI GetVersionExA(LPOSVERSIONINFOA info) {
    if (DWORD error = win32::handles::failureOf("GetVersionExA")) {
        SetLastError(error);
        return FALSE;
    }
    if (!info || info->dwOSVersionInfoSize != sizeof(OSVERSIONINFOA)) {
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return FALSE;
    }
    std::optional<win32::WindowsVersion> version = win32::currentMachine().windowsVersion();
    if (!version) {
        SetLastError(ERROR_GEN_FAILURE);
        return FALSE;
    }
    info->dwMajorVersion = version->major;
    info->dwMinorVersion = version->minor;
    info->dwBuildNumber = 0;
    info->dwPlatformId = version->platformId;
    std::memset(info->szCSDVersion, 0, sizeof info->szCSDVersion);
    return TRUE;
}

HMODULE WINAPI LoadLibraryA(LPCSTR fileName) {
    if (DWORD error = win32::handles::failureOf("LoadLibraryA")) {
        SetLastError(error);
        return nullptr;
    }
    if (!fileName || !win32::currentMachine().hasLibrary(fileName)) {
        SetLastError(ERROR_MOD_NOT_FOUND);
        return nullptr;
    }
    return win32::equalsIgnoringCase(fileName, "ntdll.dll") ? ntdllModule : setupApiModule;
}

FARPROC WINAPI GetProcAddress(HMODULE module, LPCSTR procName) {
    if (DWORD error = win32::handles::failureOf("GetProcAddress")) {
        SetLastError(error);
        return nullptr;
    }
    if (module != setupApiModule && module != ntdllModule) {
        SetLastError(ERROR_INVALID_HANDLE);
        return nullptr;
    }
    if (procName && win32::currentMachine().hasEntry(procName)) {
        if (module == setupApiModule) {
            for (const Entry &entry : setupApiEntries)
                if (std::strcmp(entry.name, procName) == 0) return entry.address;
        } else {
            for (const Entry &entry : ntdllEntries)
                if (std::strcmp(entry.name, procName) == 0) return entry.address;
        }
    }
    SetLastError(ERROR_PROC_NOT_FOUND);
    return nullptr;
}

HANDLE WINAPI CreateFileA(LPCSTR fileName, DWORD desiredAccess, DWORD shareMode,
                          LPSECURITY_ATTRIBUTES, DWORD creationDisposition, DWORD, HANDLE) {
    if (DWORD error = win32::handles::failureOf("CreateFileA")) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    // Devices are only ever opened, never created.
    if (!fileName || creationDisposition != OPEN_EXISTING) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return INVALID_HANDLE_VALUE;
    }
    win32::Machine &machine = win32::currentMachine();
    intptr_t token = 0;
    if (DWORD error = machine.openDevice(fileName, desiredAccess, shareMode, token)) {
        SetLastError(error);
        return INVALID_HANDLE_VALUE;
    }
    return win32::handles::addFile({&machine, token});
}

int WINAPI WideCharToMultiByte(UINT codePage, DWORD, LPCWSTR wide, int wideLength, LPSTR out, int outSize,
                               LPCSTR, BOOL *usedDefault) {
    if (usedDefault) *usedDefault = FALSE;
    if (codePage != CP_ACP || !wide || wideLength == 0 || wideLength < -1 || outSize < 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    size_t length = 0;
    if (wideLength == -1)  // to the terminator, which is converted too
        while (wide[length++] != 0) {}
    else
        length = static_cast<size_t>(wideLength);
    std::string bytes;
    for (size_t i = 0; i < length; ++i) {
        uint32_t c = wide[i];
        if (c >= 0xD800 && c <= 0xDBFF && i + 1 < length && wide[i + 1] >= 0xDC00 && wide[i + 1] <= 0xDFFF)
            c = 0x10000 + ((c - 0xD800) << 10) + (wide[++i] - 0xDC00);
        else if (c >= 0xD800 && c <= 0xDFFF)
            c = 0xFFFD;  // a lone surrogate
        appendUtf8(bytes, c);
    }
    if (outSize == 0) return static_cast<int>(bytes.size());  // the size it needs
    if (!out || bytes.size() > static_cast<size_t>(outSize)) {
        win32::handles::scribble(out, static_cast<size_t>(outSize));
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(out, bytes.data(), bytes.size());
    return static_cast<int>(bytes.size());
}

BOOL WINAPI CloseHandle(HANDLE object) {
    if (win32::handles::closeObject(object)) return TRUE;
    win32::handles::File file{};
    if (!win32::handles::removeFile(object, file)) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    file.machine->closeDevice(file.token);
    return TRUE;
}

}  // extern "C"
