// SPDX-License-Identifier: MIT
// What ntdll's NtQuerySystemInformation and NtQueryObject answer, in the
// layouts Microsoft documents for them: the extended handle table
// (SystemExtendedHandleInformation), the start of each process's entry
// (SystemProcessInformation), and an object's name and type. No SDK header
// declares them all, and the reader of the table and the simulated machine
// that answers it must agree on every byte, so both take them from here.
// Needs <windows.h> for the Win32 types.
#pragma once

#include <windows.h>

#include <cstddef>

namespace nt {

typedef LONG Status;
const Status statusSuccess = 0;
const Status statusBufferOverflow = static_cast<Status>(0x80000005);
const Status statusUnsuccessful = static_cast<Status>(0xC0000001);
const Status statusInvalidInfoClass = static_cast<Status>(0xC0000003);
const Status statusInfoLengthMismatch = static_cast<Status>(0xC0000004);
const Status statusInvalidHandle = static_cast<Status>(0xC0000008);
const Status statusAccessDenied = static_cast<Status>(0xC0000022);

// Classes of NtQuerySystemInformation.
const ULONG systemProcessInformation = 5;
const ULONG systemExtendedHandleInformation = 64;
// Classes of NtQueryObject.
const ULONG objectNameInformation = 1;
const ULONG objectTypeInformation = 2;

typedef Status(WINAPI *QuerySystemInformationCall)(ULONG informationClass, PVOID information, ULONG length,
                                                   PULONG returnLength);
typedef Status(WINAPI *QueryObjectCall)(HANDLE handle, ULONG informationClass, PVOID information, ULONG length,
                                        PULONG returnLength);

// UNICODE_STRING: counted UTF-16, not always terminated.
struct CountedText {
    WORD Length;  // in bytes, without a terminator
    WORD MaximumLength;
    WCHAR *Buffer;
};

// SYSTEM_HANDLE_TABLE_ENTRY_INFO_EX: one open handle of one process.
struct HandleTableEntry {
    PVOID Object;
    ULONG_PTR UniqueProcessId;
    ULONG_PTR HandleValue;
    ULONG GrantedAccess;
    WORD CreatorBackTraceIndex;
    WORD ObjectTypeIndex;
    ULONG HandleAttributes;
    ULONG Reserved;
};

// SYSTEM_HANDLE_INFORMATION_EX: the count, then as many entries.
struct HandleTable {
    ULONG_PTR NumberOfHandles;
    ULONG_PTR Reserved;
    HandleTableEntry Handles[1];
};

// The documented start of SYSTEM_PROCESS_INFORMATION; the rest of an entry is
// of no use here. Entries follow one another NextEntryOffset bytes apart.
struct ProcessEntryStart {
    ULONG NextEntryOffset;
    ULONG NumberOfThreads;
    BYTE Reserved1[48];
    CountedText ImageName;
    LONG BasePriority;
    HANDLE UniqueProcessId;
};

// OBJECT_NAME_INFORMATION: the name's text follows it in the same buffer.
struct ObjectName {
    CountedText Name;
};

// PUBLIC_OBJECT_TYPE_INFORMATION.
struct ObjectType {
    CountedText TypeName;
    ULONG Reserved[22];
};

// The offsets a 32-bit (x86) and a 64-bit (x64) ntdll write at.
constexpr size_t forPointers(size_t x86, size_t x64) { return sizeof(void *) == 4 ? x86 : x64; }

static_assert(sizeof(void *) == 4 || sizeof(void *) == 8);
static_assert(sizeof(WORD) == 2 && sizeof(ULONG) == 4 && sizeof(LONG) == 4 && sizeof(WCHAR) == 2);

static_assert(offsetof(CountedText, Length) == 0);
static_assert(offsetof(CountedText, MaximumLength) == 2);
static_assert(offsetof(CountedText, Buffer) == forPointers(4, 8));
static_assert(sizeof(CountedText) == forPointers(8, 16));

static_assert(offsetof(HandleTableEntry, Object) == 0);
static_assert(offsetof(HandleTableEntry, UniqueProcessId) == forPointers(4, 8));
static_assert(offsetof(HandleTableEntry, HandleValue) == forPointers(8, 16));
static_assert(offsetof(HandleTableEntry, GrantedAccess) == forPointers(12, 24));
static_assert(offsetof(HandleTableEntry, CreatorBackTraceIndex) == forPointers(16, 28));
static_assert(offsetof(HandleTableEntry, ObjectTypeIndex) == forPointers(18, 30));
static_assert(offsetof(HandleTableEntry, HandleAttributes) == forPointers(20, 32));
static_assert(offsetof(HandleTableEntry, Reserved) == forPointers(24, 36));
static_assert(sizeof(HandleTableEntry) == forPointers(28, 40));

static_assert(offsetof(HandleTable, NumberOfHandles) == 0);
static_assert(offsetof(HandleTable, Reserved) == forPointers(4, 8));
static_assert(offsetof(HandleTable, Handles) == forPointers(8, 16));

static_assert(offsetof(ProcessEntryStart, NextEntryOffset) == 0);
static_assert(offsetof(ProcessEntryStart, NumberOfThreads) == 4);
static_assert(offsetof(ProcessEntryStart, ImageName) == 0x38);
static_assert(offsetof(ProcessEntryStart, BasePriority) == forPointers(0x40, 0x48));
static_assert(offsetof(ProcessEntryStart, UniqueProcessId) == forPointers(0x44, 0x50));

static_assert(sizeof(ObjectName) == forPointers(8, 16));
static_assert(offsetof(ObjectType, Reserved) == forPointers(8, 16));
static_assert(sizeof(ObjectType) == forPointers(96, 104));

}  // namespace nt
