// SPDX-License-Identifier: MIT
// The registry reading calls: open, enumerate subkeys, query a value, close.
#include "handles.h"

#include <cstring>

using win32::RegistryKey;
namespace handles = win32::handles;

extern "C" {

LSTATUS WINAPI RegOpenKeyExA(HKEY hKey, LPCSTR subKey, DWORD, REGSAM, PHKEY result) {
    if (DWORD error = handles::failureOf("RegOpenKeyExA")) return static_cast<LSTATUS>(error);
    if (!result) return ERROR_INVALID_PARAMETER;
    const handles::Key *parent = handles::findKey(hKey);
    if (!parent) return ERROR_INVALID_HANDLE;

    // A path of several levels opens level by level; an empty one opens the key again.
    const RegistryKey *node = parent->node;
    std::string_view path = subKey ? subKey : "";
    for (std::string_view part = win32::takeKeyName(path); !part.empty(); part = win32::takeKeyName(path)) {
        node = node == parent->node ? handles::findSubkey(hKey, *parent, part) : node->findSubkey(part);
        if (!node) return ERROR_FILE_NOT_FOUND;
        if (node->failsToOpen) return ERROR_ACCESS_DENIED;
    }
    *result = handles::addKey({node, parent->owner});
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumKeyExA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD,
                             LPSTR, LPDWORD, PFILETIME) {
    if (DWORD error = handles::failureOf("RegEnumKeyExA")) return static_cast<LSTATUS>(error);
    const handles::Key *key = handles::findKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!name || !nameLength) return ERROR_INVALID_PARAMETER;
    if (index >= key->node->subkeys.size()) return ERROR_NO_MORE_ITEMS;
    const std::string &subkeyName = key->node->subkeys[index].name;
    // The length passed in counts the terminator; the one passed back does not.
    if (subkeyName.size() + 1 > *nameLength) {
        handles::scribble(name, *nameLength);
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, subkeyName.c_str(), subkeyName.size() + 1);
    *nameLength = static_cast<DWORD>(subkeyName.size());
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegQueryValueExA(HKEY hKey, LPCSTR valueName, LPDWORD, LPDWORD type, LPBYTE data,
                                LPDWORD dataLength) {
    if (DWORD error = handles::failureOf("RegQueryValueExA")) return static_cast<LSTATUS>(error);
    const handles::Key *key = handles::findKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (data && !dataLength) return ERROR_INVALID_PARAMETER;
    const win32::RegistryValue *value = key->node->findValue(valueName ? valueName : "");
    if (!value) return ERROR_FILE_NOT_FOUND;
    if (type) *type = value->type;
    DWORD size = static_cast<DWORD>(value->data.size());
    if (!data) {
        if (dataLength) *dataLength = size;
        return ERROR_SUCCESS;
    }
    // Windows adds no terminator of its own: the caller gets the stored bytes.
    if (size > *dataLength) {
        handles::scribble(data, *dataLength);
        *dataLength = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(data, value->data.data(), size);
    *dataLength = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegEnumValueA(HKEY hKey, DWORD index, LPSTR name, LPDWORD nameLength, LPDWORD, LPDWORD type,
                             LPBYTE data, LPDWORD dataLength) {
    if (DWORD error = handles::failureOf("RegEnumValueA")) return static_cast<LSTATUS>(error);
    const handles::Key *key = handles::findKey(hKey);
    if (!key) return ERROR_INVALID_HANDLE;
    if (!name || !nameLength || (data && !dataLength)) return ERROR_INVALID_PARAMETER;
    if (index >= key->node->values.size()) return ERROR_NO_MORE_ITEMS;
    const win32::RegistryValue &value = key->node->values[index];
    // As for subkeys: the name's length counts the terminator in, not out.
    const DWORD size = static_cast<DWORD>(value.data.size());
    if (value.name.size() + 1 > *nameLength || (data && size > *dataLength)) {
        handles::scribble(name, *nameLength);
        if (data) handles::scribble(data, *dataLength);
        if (dataLength) *dataLength = size;
        return ERROR_MORE_DATA;
    }
    std::memcpy(name, value.name.c_str(), value.name.size() + 1);
    *nameLength = static_cast<DWORD>(value.name.size());
    if (type) *type = value.type;
    if (data) std::memcpy(data, value.data.data(), size);
    if (dataLength) *dataLength = size;
    return ERROR_SUCCESS;
}

LSTATUS WINAPI RegCloseKey(HKEY hKey) {
    if (hKey == HKEY_LOCAL_MACHINE) return ERROR_SUCCESS;
    return handles::removeKey(hKey) ? ERROR_SUCCESS : ERROR_INVALID_HANDLE;
}

}  // extern "C"
