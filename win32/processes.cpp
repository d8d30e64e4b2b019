// SPDX-License-Identifier: MIT
// Processes and their handles as the handle table, OpenProcess,
// DuplicateHandle, GetFileType and NtQueryObject (a handle's name, and its
// object's type) tell them; threads to wait
// for with a time limit; DOS device names. A name query may run on a thread
// of its own, so the handles of this file are kept under a lock.
#include "handles.h"
#include "nt_query_layouts.h"
#include "utf8.h"

#include <chrono>
#include <condition_variable>
#include <cstring>
#include <map>
#include <memory>
#include <mutex>
#include <system_error>
#include <thread>
#include <type_traits>

namespace handles = win32::handles;

namespace {

// The pseudo handle that Windows uses for the calling process, with all bits set.
// GetCurrentProcess returns it without an entry in objects, and DuplicateHandle accepts no other
// value as its target process.
HANDLE const currentProcess = reinterpret_cast<HANDLE>(static_cast<intptr_t>(-1));

// A thread's end, which WaitForSingleObject waits for.
struct ThreadEnd {
    // Guards ended. CreateThread's thread sets the flag under it and WaitForSingleObject tests the
    // flag under it, so the change cannot slip in between a waiter's test and its sleep.
    std::mutex mutex;
    std::condition_variable changed;
    // Goes from false to true once and stays there, so a wait that begins after the thread's end
    // returns at once.
    bool ended = false;
};

// What one handle value stands for. The kind decides which of the other fields count, and the rest
// keep their defaults, so check kind before using a pointer. The two raw pointers are borrowed
// from the machine's process list and must not outlive it.
struct Object {
    enum Kind { Process, Duplicate, Thread } kind;
    const win32::SystemProcess *process = nullptr;  // Process
    // The access asked for in OpenProcess. It is only recorded there; DuplicateHandle is the call
    // that tests it, for PROCESS_DUP_HANDLE.
    DWORD access = 0;                               // Process
    const win32::ProcessHandle *handle = nullptr;   // Duplicate
    // Shared with the running thread itself, so the state lives until both the handle's entry and
    // the thread, and any wait in progress, have let go of it.
    std::shared_ptr<ThreadEnd> thread = {};         // Thread
};

// Guards the objects map and is held for a single map operation at a time. It must not be held
// across a wait or a query that may hang, or every other handle call would stop with it.
std::mutex objectsMutex;
std::map<uintptr_t, Object> objects;

// Stores the object under a new value and returns that value as the handle. The lock is not
// recursive, so newHandleValue must not come back into the functions that take it. An entry
// already under the same value would be left as it was, so the values have to be fresh.
HANDLE addObject(Object object) {
    std::lock_guard<std::mutex> lock(objectsMutex);
    uintptr_t value = handles::newHandleValue();
    objects.emplace(value, std::move(object));
    return reinterpret_cast<HANDLE>(value);
}

// Hands out a copy rather than a reference, so the caller can go on using it after the lock is
// released, even if another thread closes the handle meanwhile. For a thread the copy also keeps
// its ThreadEnd alive.
std::optional<Object> findObject(HANDLE handle) {
    std::lock_guard<std::mutex> lock(objectsMutex);
    auto it = objects.find(reinterpret_cast<uintptr_t>(handle));
    if (it == objects.end()) return std::nullopt;
    return it->second;
}

// Text as UTF-16 code units.
std::vector<WCHAR> wideText(std::string_view text) {
    std::vector<WCHAR> units;
    Utf8Reader reader(text);
    char32_t c;
    std::string_view bytes;
    while (reader.next(c, bytes)) {
        // A character beyond the 16-bit range becomes a surrogate pair: the upper ten bits of c -
        // 0x10000, then the lower ten. U+1F600 leaves 0xF600, which gives 0xD83D and 0xDE00.
        if (c >= 0x10000) {
            units.push_back(static_cast<WCHAR>(0xD800 + ((c - 0x10000) >> 10)));
            units.push_back(static_cast<WCHAR>(0xDC00 + ((c - 0x10000) & 0x3FF)));
        } else {
            units.push_back(static_cast<WCHAR>(c));
        }
    }
    return units;
}

// Writes the handles of all processes as one flat table. The size is worked out before anything is
// written, so a call with a short or null buffer changes nothing but returnLength, and the caller
// can come back with a larger one.
nt::Status handleTable(const std::vector<win32::SystemProcess> &processes, PVOID information, ULONG length,
                       PULONG returnLength) {
    size_t count = 0;
    for (const win32::SystemProcess &process : processes) count += process.handles.size();
    // Counted from the offset of Handles and not from the size of the struct, so array elements
    // the struct itself declares are not counted twice. With no handles at all only the header is
    // needed.
    const size_t needed = offsetof(nt::HandleTable, Handles) + count * sizeof(nt::HandleTableEntry);
    if (returnLength) *returnLength = static_cast<ULONG>(needed);
    if (!information || length < needed) return nt::statusInfoLengthMismatch;
    auto *table = static_cast<nt::HandleTable *>(information);
    table->NumberOfHandles = count;
    table->Reserved = 0;
    nt::HandleTableEntry *entry = table->Handles;
    for (const win32::SystemProcess &process : processes) {
        for (const win32::ProcessHandle &handle : process.handles) {
            *entry = {};
            entry->Object = const_cast<win32::ProcessHandle *>(&handle);  // an address no caller may use
            entry->UniqueProcessId = process.id;
            // The value as the owning process knows it. A caller passes it back to DuplicateHandle
            // as the source, together with a handle of that process.
            entry->HandleValue = handle.value;
            // The same for every entry; it is not taken from the handle.
            entry->GrantedAccess = 0x0012019F;
            entry->ObjectTypeIndex = handle.typeIndex;
            ++entry;
        }
    }
    return nt::statusSuccess;
}

// Writes the processes as a chain of entries of varying size. The sum and the writing loop both go
// through entrySize, and they must keep agreeing, or the last entry would run past the checked
// length.
nt::Status processList(const std::vector<win32::SystemProcess> &processes, PVOID information, ULONG length,
                       PULONG returnLength) {
    // Each entry with its name after it, on 8-byte boundaries.
    auto entrySize = [](const win32::SystemProcess &process) {
        // The extra unit is the name's terminating NUL, counted for an empty name too.
        size_t size = sizeof(nt::ProcessEntryStart) + (wideText(process.imageName).size() + 1) * sizeof(WCHAR);
        // Rounds up to the next multiple of 8, so that the following entry starts aligned: 61
        // becomes 64, and 64 stays 64.
        return (size + 7) & ~size_t{7};
    };
    size_t needed = 0;
    for (const win32::SystemProcess &process : processes) needed += entrySize(process);
    if (returnLength) *returnLength = static_cast<ULONG>(needed);
    if (processes.empty()) return nt::statusUnsuccessful;  // a system has at least its idle process
    if (!information || length < needed) return nt::statusInfoLengthMismatch;
    // The zeros serve as the NUL after each name, as the padding between entries and as the
    // ImageName of a process without a name, none of which is written below.
    std::memset(information, 0, needed);
    auto *at = static_cast<BYTE *>(information);
    for (size_t i = 0; i < processes.size(); ++i) {
        auto *entry = reinterpret_cast<nt::ProcessEntryStart *>(at);
        const size_t size = entrySize(processes[i]);
        // The distance from this entry to the next, not from the start of the buffer. Zero marks
        // the last entry, which is how a reader knows where to stop.
        entry->NextEntryOffset = i + 1 < processes.size() ? static_cast<ULONG>(size) : 0;
        entry->UniqueProcessId = reinterpret_cast<HANDLE>(static_cast<uintptr_t>(processes[i].id));
        std::vector<WCHAR> name = wideText(processes[i].imageName);
        if (!name.empty()) {
            auto *text = reinterpret_cast<WCHAR *>(at + sizeof(nt::ProcessEntryStart));
            std::memcpy(text, name.data(), name.size() * sizeof(WCHAR));
            // Both lengths are in bytes, the first without the NUL and the second with it: "a.exe"
            // gives 10 and 12. The pointer leads into the caller's own buffer, so the entry cannot
            // simply be copied elsewhere and outlive it.
            entry->ImageName = {static_cast<WORD>(name.size() * sizeof(WCHAR)),
                                static_cast<WORD>((name.size() + 1) * sizeof(WCHAR)), text};
        }
        at += size;
    }
    return nt::statusSuccess;
}

}  // namespace

namespace win32::handles {

// Returns false for a value that is not in objects, such as one already closed. Copies from
// findObject live on, so closing a thread's handle does not disturb a wait already running on it.
bool closeObject(HANDLE handle) {
    std::lock_guard<std::mutex> lock(objectsMutex);
    return objects.erase(reinterpret_cast<uintptr_t>(handle)) == 1;
}

// Counts the open handles of all three kinds together: processes, duplicates and threads.
int objectCount() {
    std::lock_guard<std::mutex> lock(objectsMutex);
    return static_cast<int>(objects.size());
}

}  // namespace win32::handles

extern "C" {

HANDLE WINAPI GetCurrentProcess(void) { return currentProcess; }

DWORD WINAPI GetCurrentProcessId(void) { return win32::currentMachine().currentProcessId(); }

// Looks the id up in the machine's process list and makes a handle that points at the entry found.
// The inheritance flag is ignored.
HANDLE WINAPI OpenProcess(DWORD access, BOOL, DWORD processId) {
    // A nonzero answer for the call's name makes it fail with that error before its arguments are
    // looked at. DuplicateHandle and CreateThread start the same way; the Nt calls turn any such
    // answer into statusUnsuccessful.
    if (DWORD error = handles::failureOf("OpenProcess")) {
        SetLastError(error);
        return nullptr;
    }
    // May be null. The loop then finds nothing, and the call ends in ERROR_INVALID_PARAMETER as
    // for an unknown id.
    const std::vector<win32::SystemProcess> *processes = win32::currentMachine().processes();
    // The idle process, and an id no process has, are no parameter.
    for (size_t i = 0; processes && processId != 0 && i < processes->size(); ++i) {
        const win32::SystemProcess &process = (*processes)[i];
        if (process.id != processId) continue;
        if (!process.opens) {
            SetLastError(ERROR_ACCESS_DENIED);
            return nullptr;
        }
        // The handle keeps the entry's address, so the machine's list must stay in place while the
        // handle is in use.
        return addObject({Object::Process, &process, access});
    }
    SetLastError(ERROR_INVALID_PARAMETER);
    return nullptr;
}

// Copies a handle out of another process into this one. The source process must be a handle from
// OpenProcess; the pseudo handle of the current process is not accepted there. The wanted access
// and the inheritance flag are ignored.
BOOL WINAPI DuplicateHandle(HANDLE sourceProcess, HANDLE source, HANDLE targetProcess, HANDLE *target, DWORD,
                            BOOL, DWORD options) {
    if (DWORD error = handles::failureOf("DuplicateHandle")) {
        SetLastError(error);
        return FALSE;
    }
    std::optional<Object> process = findObject(sourceProcess);
    if (!process || process->kind != Object::Process || targetProcess != currentProcess) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FALSE;
    }
    if (!(process->access & PROCESS_DUP_HANDLE)) {
        SetLastError(ERROR_ACCESS_DENIED);
        return FALSE;
    }
    if (!target || (options & DUPLICATE_CLOSE_SOURCE)) {  // closing another's handle is never wanted here
        SetLastError(ERROR_INVALID_PARAMETER);
        return FALSE;
    }
    // Only the source process's own handles are searched, since the same value may stand for
    // something else in another process.
    for (const win32::ProcessHandle &handle : process->process->handles) {
        if (handle.value != reinterpret_cast<uintptr_t>(source)) continue;
        if (!handle.duplicates) {
            SetLastError(ERROR_NOT_SUPPORTED);
            return FALSE;
        }
        *target = addObject({Object::Duplicate, nullptr, 0, &handle});
        return TRUE;
    }
    SetLastError(ERROR_INVALID_HANDLE);
    return FALSE;
}

// Answers for duplicates of files only. A process, a thread or a duplicate of something other than
// a file gives ERROR_INVALID_HANDLE, which the caller can tell from an unknown type by the last
// error.
DWORD WINAPI GetFileType(HANDLE file) {
    if (DWORD error = handles::failureOf("GetFileType")) {
        SetLastError(error);
        return FILE_TYPE_UNKNOWN;
    }
    std::optional<Object> object = findObject(file);
    if (!object || object->kind != Object::Duplicate || !object->handle->file) {
        SetLastError(ERROR_INVALID_HANDLE);
        return FILE_TYPE_UNKNOWN;
    }
    const DWORD type = object->handle->fileType;  // read before the call may hang
    // findObject has already released objectsMutex, so a call held up here does not block the
    // other handle calls.
    if (object->handle->fileTypeHangs) win32::currentMachine().holdNameQuery();
    // A file of no known type answers FILE_TYPE_UNKNOWN and NO_ERROR.
    SetLastError(NO_ERROR);
    return type;
}

DWORD WINAPI QueryDosDeviceA(LPCSTR deviceName, LPSTR targetPath, DWORD size) {
    if (DWORD error = handles::failureOf("QueryDosDeviceA")) {
        SetLastError(error);
        return 0;
    }
    // Listing every name (a null name) is never asked for here.
    if (!deviceName || !targetPath) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return 0;
    }
    std::vector<std::string> targets = win32::currentMachine().dosDeviceTargets(deviceName);
    if (targets.empty()) {
        SetLastError(ERROR_FILE_NOT_FOUND);
        return 0;
    }
    // Each target ends with a NUL, and the list with one more.
    std::string list;
    for (const std::string &target : targets) list += target + '\0';
    list += '\0';
    // The size counts all NULs: the one target \Device\Serial0 has 15 characters and needs 17. A
    // buffer of 16 fails, and no part of the list is copied.
    if (list.size() > size) {
        handles::scribble(targetPath, size);
        SetLastError(ERROR_INSUFFICIENT_BUFFER);
        return 0;
    }
    std::memcpy(targetPath, list.data(), list.size());
    return static_cast<DWORD>(list.size());
}

// Runs start on a detached std::thread and returns a handle that can be waited for. Security
// attributes and stack size are ignored, and flags must be 0, so a thread cannot be created
// suspended.
HANDLE WINAPI CreateThread(LPSECURITY_ATTRIBUTES, size_t, LPTHREAD_START_ROUTINE start, LPVOID parameter,
                           DWORD flags, LPDWORD threadId) {
    if (DWORD error = handles::failureOf("CreateThread")) {
        SetLastError(error);
        return nullptr;
    }
    if (!start || flags != 0) {
        SetLastError(ERROR_INVALID_PARAMETER);
        return nullptr;
    }
    // Made before the thread starts, because the thread and the handle's entry each need their own
    // share of it.
    auto end = std::make_shared<ThreadEnd>();
    // The thread outlives its handle, as on Windows.
    try {
        std::thread([end, start, parameter] {
            // The routine's return value is dropped. The parameter is passed on as a bare pointer,
            // so what it points to must last until the routine is done with it.
            start(parameter);
            std::lock_guard<std::mutex> lock(end->mutex);
            end->ended = true;
            end->changed.notify_all();
        }).detach();
    } catch (const std::system_error &) {
        // No thread to be had: the call fails as Windows' does, and throws nothing at its caller.
        SetLastError(ERROR_NOT_ENOUGH_MEMORY);
        return nullptr;
    }
    // Added only once the thread runs, so a failed start leaves no entry behind. The thread may
    // have ended by now; the flag in ThreadEnd still tells a later wait.
    HANDLE handle = addObject({Object::Thread, nullptr, 0, nullptr, end});
    // The id is the handle's value cut to 32 bits, not the id the system gives the thread.
    if (threadId) *threadId = static_cast<DWORD>(reinterpret_cast<uintptr_t>(handle));
    return handle;
}

// Waits for threads only; a process or duplicate handle gives WAIT_FAILED. The local copy of the
// object keeps the ThreadEnd alive during the wait.
DWORD WINAPI WaitForSingleObject(HANDLE handle, DWORD milliseconds) {
    std::optional<Object> object = findObject(handle);
    if (!object || object->kind != Object::Thread) {
        SetLastError(ERROR_INVALID_HANDLE);
        return WAIT_FAILED;
    }
    std::unique_lock<std::mutex> lock(object->thread->mutex);
    // Tested before sleeping and after each wakeup, so a wakeup without cause does not end the
    // wait. With 0 milliseconds the call just reports whether the thread has ended.
    auto ended = [&object] { return object->thread->ended; };
    // INFINITE is the largest DWORD and must not reach wait_for, where it would be a limit of
    // about 49.7 days.
    if (milliseconds == INFINITE)
        object->thread->changed.wait(lock, ended);
    else if (!object->thread->changed.wait_for(lock, std::chrono::milliseconds(milliseconds), ended))
        return WAIT_TIMEOUT;
    return WAIT_OBJECT_0;
}

// The calls are what the reader binds through GetProcAddress.
static_assert(std::is_same_v<decltype(&NtQuerySystemInformation), nt::QuerySystemInformationCall>);
static_assert(std::is_same_v<decltype(&NtQueryObject), nt::QueryObjectCall>);

// Returns its result as a status and leaves the last error alone. An unknown class is refused
// before the machine is asked for anything.
LONG WINAPI NtQuerySystemInformation(ULONG informationClass, PVOID information, ULONG length, PULONG returnLength) {
    if (handles::failureOf("NtQuerySystemInformation")) return nt::statusUnsuccessful;
    if (informationClass != nt::systemExtendedHandleInformation && informationClass != nt::systemProcessInformation)
        return nt::statusInvalidInfoClass;
    const std::vector<win32::SystemProcess> *processes = win32::currentMachine().processes();
    // No list at all means access is denied. An empty list is a different case, which processList
    // and handleTable answer for themselves.
    if (!processes) return nt::statusAccessDenied;
    if (informationClass == nt::systemExtendedHandleInformation)
        return handleTable(*processes, information, length, returnLength);
    return processList(*processes, information, length, returnLength);
}

// Tells the type or the name of a duplicated handle. Process and thread handles get
// statusInvalidHandle.
LONG WINAPI NtQueryObject(HANDLE handle, ULONG informationClass, PVOID information, ULONG length,
                          PULONG returnLength) {
    if (handles::failureOf("NtQueryObject")) return nt::statusUnsuccessful;
    if (informationClass != nt::objectNameInformation && informationClass != nt::objectTypeInformation)
        return nt::statusInvalidInfoClass;
    std::optional<Object> object = findObject(handle);
    if (!object || object->kind != Object::Duplicate) return nt::statusInvalidHandle;
    // Answered before the name is looked at, so a type query neither hangs nor fails on a handle
    // whose name query would.
    if (informationClass == nt::objectTypeInformation) {
        // Files are of type "File"; the machine tells no other type apart.
        std::vector<WCHAR> name = wideText(object->handle->file ? "File" : "Event");
        // The text follows the struct in the same buffer: "File" adds 10 bytes and "Event" adds
        // 12, each with its NUL.
        const size_t needed = sizeof(nt::ObjectType) + (name.size() + 1) * sizeof(WCHAR);
        if (returnLength) *returnLength = static_cast<ULONG>(needed);
        if (!information || length < needed) return nt::statusInfoLengthMismatch;
        auto *info = static_cast<nt::ObjectType *>(information);
        std::memset(info, 0, needed);
        auto *text = reinterpret_cast<WCHAR *>(info + 1);
        std::memcpy(text, name.data(), name.size() * sizeof(WCHAR));
        info->TypeName = {static_cast<WORD>(name.size() * sizeof(WCHAR)),
                          static_cast<WORD>((name.size() + 1) * sizeof(WCHAR)), text};
        return nt::statusSuccess;
    }
    if (!object->handle->objectName) return nt::statusAccessDenied;
    // Read before the query may hang: the machine may be gone when it ends.
    std::vector<WCHAR> name = wideText(*object->handle->objectName);
    // From here on only the local name is used; nothing may be read through object->handle after
    // the wait.
    if (object->handle->nameQueryHangs) win32::currentMachine().holdNameQuery();
    const size_t needed = sizeof(nt::ObjectName) + (name.size() + 1) * sizeof(WCHAR);
    if (returnLength) *returnLength = static_cast<ULONG>(needed);
    // Two different failures: a buffer too short for the struct itself, and below, one that holds
    // the struct but not the whole name. returnLength is set in both cases.
    if (!information || length < sizeof(nt::ObjectName)) return nt::statusInfoLengthMismatch;
    if (length < needed) return nt::statusBufferOverflow;
    auto *info = static_cast<nt::ObjectName *>(information);
    auto *text = reinterpret_cast<WCHAR *>(info + 1);
    // An empty vector may have a null data pointer, which memcpy must not be given. An empty name
    // still succeeds, with a length of 0 and a text that is just the NUL.
    if (!name.empty()) std::memcpy(text, name.data(), name.size() * sizeof(WCHAR));
    text[name.size()] = 0;
    info->Name = {static_cast<WORD>(name.size() * sizeof(WCHAR)), static_cast<WORD>((name.size() + 1) * sizeof(WCHAR)),
                  text};
    return nt::statusSuccess;
}

}  // extern "C"
