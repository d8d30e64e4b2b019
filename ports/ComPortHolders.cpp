// SPDX-License-Identifier: MIT
// The holders of serial ports, from the handle table that ntdll tells
// (SystemExtendedHandleInformation): each file handle of every process this
// account may open is duplicated, and a character device's name is asked for
// and matched against the names the system gives the ports (SERIALCOMM's
// device names, and the DOS device links).
#include "ComPortHolders.h"
#include "FixedText.h"
#include "ascii.h"
#include "nt_query_layouts.h"

#include <windows.h>

#include <algorithm>
#include <atomic>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace {

// ntdll is bound at run time: a system may lack either call. Once loaded it
// stays loaded.
HMODULE hNtdll = nullptr;
nt::QuerySystemInformationCall PNtQuerySystemInformation = nullptr;
nt::QueryObjectCall PNtQueryObject = nullptr;

template <typename Entry> void LookUp(Entry &entry, const char *name) {
    entry = reinterpret_cast<Entry>(reinterpret_cast<void *>(GetProcAddress(hNtdll, name)));
}

bool BindNtCalls() {
    if (hNtdll == nullptr) {
        hNtdll = LoadLibraryA("ntdll.dll");
        if (hNtdll == nullptr) return false;
        LookUp(PNtQuerySystemInformation, "NtQuerySystemInformation");
        LookUp(PNtQueryObject, "NtQueryObject");
    }
    return PNtQuerySystemInformation && PNtQueryObject;
}

// A table larger than this is no table.
const ULONG largestTable = 256u << 20;

// One class of the system's information, into a buffer grown until it fits:
// the table may grow between two calls. Empty when it cannot be read.
std::vector<ULONG_PTR> QuerySystem(ULONG informationClass, ULONG firstSize) {
    std::vector<ULONG_PTR> buffer;
    ULONG size = firstSize;
    for (int attempt = 0; attempt < 8 && size <= largestTable; ++attempt) {
        buffer.resize(size / sizeof(ULONG_PTR) + 1);
        ULONG needed = 0;
        const ULONG given = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
        nt::Status status = PNtQuerySystemInformation(informationClass, buffer.data(), given, &needed);
        if (status == nt::statusSuccess) return buffer;
        if (status != nt::statusInfoLengthMismatch) break;
        size = std::max(given * 2, needed + needed / 8);
    }
    return {};
}

// UTF-16 as ANSI code page text; empty when it does not convert.
std::string AnsiText(const WCHAR *text, size_t units) {
    if (units == 0 || units > 32767) return {};
    std::string out(units * 4, '\0');
    int length = WideCharToMultiByte(CP_ACP, 0, text, static_cast<int>(units), &out[0], static_cast<int>(out.size()),
                                     nullptr, nullptr);
    out.resize(length > 0 ? static_cast<size_t>(length) : 0);
    return out;
}

// The names the system gives a port's device: the device names that
// SERIALCOMM maps to its port name (\Device\Serial0 for COM1), and the
// targets of its DOS device links, of the port name and of an interface path.
void AddTargets(const char *dosName, std::vector<std::string> &names) {
    std::vector<char> targets(4096);
    DWORD length = QueryDosDeviceA(dosName, targets.data(), static_cast<DWORD>(targets.size()));
    if (length == 0 || length > targets.size()) return;
    targets[length - 1] = '\0';
    for (const char *target = targets.data(); *target && target < targets.data() + length;
         target += std::strlen(target) + 1)
        names.emplace_back(target);
}

std::vector<std::vector<std::string>> DeviceNames(const ComPortToFind *ports, int32_t portCount) {
    std::vector<std::vector<std::string>> names(static_cast<size_t>(portCount));
    HKEY hKey = nullptr;
    if (RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &hKey) == ERROR_SUCCESS) {
        for (DWORD index = 0;; ++index) {
            char name[256];
            BYTE data[256];
            DWORD nameLength = sizeof name, dataLength = sizeof data - 1, type = 0;
            LSTATUS result = RegEnumValueA(hKey, index, name, &nameLength, nullptr, &type, data, &dataLength);
            if (result == ERROR_MORE_DATA) continue;  // no port name is that long
            if (result != ERROR_SUCCESS) break;
            data[dataLength] = '\0';
            for (int32_t i = 0; i < portCount; ++i)
                if (ports[i].szPortName && ports[i].szPortName[0] &&
                    equalsIgnoringAsciiCase(reinterpret_cast<const char *>(data), ports[i].szPortName))
                    names[i].emplace_back(name, nameLength);
        }
        RegCloseKey(hKey);
    }
    for (int32_t i = 0; i < portCount; ++i) {
        if (ports[i].szPortName && ports[i].szPortName[0]) AddTargets(ports[i].szPortName, names[i]);
        // \\?\ and \\.\ both name the DOS device directory.
        std::string_view path = ports[i].szDevicePath ? ports[i].szDevicePath : "";
        if (path.size() > 4 && (path.substr(0, 4) == "\\\\?\\" || path.substr(0, 4) == "\\\\.\\"))
            AddTargets(ports[i].szDevicePath + 4, names[i]);
    }
    return names;
}

// The names of character devices among files, asked for on threads of their
// own: a query may block, and the one who asked gives up on it. Whoever ends last,
// the asker or a thread, frees the job.
struct NameJob {
    std::vector<HANDLE> handles;
    std::vector<std::string> names;               // names[i] is written before answered[i]
    std::unique_ptr<std::atomic<int>[]> answered;  // 0: not yet, 1: named, 2: no device, or the query failed
    std::atomic<size_t> next{0};                   // the next handle a thread takes
    std::atomic<int> users{1};
    nt::QueryObjectCall query = nullptr;
};

void Release(NameJob *job) {
    if (job->users.fetch_sub(1) == 1) delete job;
}

DWORD WINAPI NameQueries(LPVOID parameter) {
    auto *job = static_cast<NameJob *>(parameter);
    std::vector<ULONG_PTR> buffer(1024);
    for (size_t i; (i = job->next.fetch_add(1)) < job->handles.size();) {
        int answer = 2;
        // Only a character device can be a serial port, and only its name is
        // asked for. A synchronous pipe's name query may never return, and
        // even its type may wait for the pipe: both are asked here.
        const bool device = GetFileType(job->handles[i]) == FILE_TYPE_CHAR;
        for (int attempt = 0; device && attempt < 2; ++attempt) {
            ULONG needed = 0;
            const ULONG given = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
            nt::Status status =
                job->query(job->handles[i], nt::objectNameInformation, buffer.data(), given, &needed);
            if (status == nt::statusSuccess) {
                const nt::CountedText &name = reinterpret_cast<const nt::ObjectName *>(buffer.data())->Name;
                if (name.Buffer && name.Length <= given)
                    job->names[i] = AnsiText(name.Buffer, name.Length / sizeof(WCHAR));
                answer = 1;
                break;
            }
            if ((status != nt::statusInfoLengthMismatch && status != nt::statusBufferOverflow) || needed > 65536) break;
            buffer.resize(needed / sizeof(ULONG_PTR) + 1);
        }
        job->answered[i].store(answer, std::memory_order_release);
    }
    Release(job);
    return 0;
}

// A thread that took a handle whose query hangs is left to it; another
// takes the rest. This many hung queries, and the rest go unnamed.
const int mostThreads = 4;

// Runs the queries; answers where the handles no thread took begin.
size_t AskForNames(NameJob *job, uint32_t timeLimitMs) {
    for (int threads = 0; threads < mostThreads && job->next.load() < job->handles.size(); ++threads) {
        job->users.fetch_add(1);
        HANDLE thread = CreateThread(nullptr, 0, NameQueries, job, 0, nullptr);
        if (thread == nullptr) {
            job->users.fetch_sub(1);
            break;
        }
        DWORD waited = WaitForSingleObject(thread, timeLimitMs);
        CloseHandle(thread);
        if (waited == WAIT_OBJECT_0) break;
    }
    // No thread takes a handle from now on.
    return std::min(job->next.exchange(job->handles.size()), job->handles.size());
}

struct ProcessState {
    HANDLE hProcess = nullptr;
    bool unseen = false;   // could not be opened
    bool counted = false;  // among the unseen already: not opened, or a query not answered in time
};

// The kinds of object, by the table's type index: the handles of a kind
// that is no file are passed over.
enum ObjectKind : unsigned char { KindUnknown, KindFile, KindOther };

// A kind whose type cannot be told may be files: its handles are asked.
unsigned char KindOf(HANDLE handle) {
    std::vector<ULONG_PTR> buffer(128);
    ULONG needed = 0;
    const ULONG given = static_cast<ULONG>(buffer.size() * sizeof(ULONG_PTR));
    if (PNtQueryObject(handle, nt::objectTypeInformation, buffer.data(), given, &needed) != nt::statusSuccess)
        return KindFile;
    const nt::CountedText &type = reinterpret_cast<const nt::ObjectType *>(buffer.data())->TypeName;
    static const WCHAR file[] = {'F', 'i', 'l', 'e'};
    if (!type.Buffer || type.Length > given) return KindFile;
    return type.Length == sizeof file && std::memcmp(type.Buffer, file, sizeof file) == 0 ? KindFile : KindOther;
}

// The program names of the processes, by process id, from the process list.
void NameHolders(ComPortHolder *holders, int32_t count) {
    if (count == 0) return;
    std::vector<ULONG_PTR> list = QuerySystem(nt::systemProcessInformation, 256 * 1024);
    if (list.empty()) return;
    const size_t size = list.size() * sizeof(ULONG_PTR);
    const BYTE *start = reinterpret_cast<const BYTE *>(list.data());
    for (size_t offset = 0; offset + sizeof(nt::ProcessEntryStart) <= size;) {
        const auto *entry = reinterpret_cast<const nt::ProcessEntryStart *>(start + offset);
        const auto id = static_cast<uint32_t>(reinterpret_cast<ULONG_PTR>(entry->UniqueProcessId));
        const WCHAR *name = entry->ImageName.Buffer;
        const size_t units = entry->ImageName.Length / sizeof(WCHAR);
        for (int32_t i = 0; i < count && name; ++i)
            if (holders[i].nProcessId == id) CopyView(holders[i].szProgram, sizeof holders[i].szProgram, AnsiText(name, units));
        if (entry->NextEntryOffset == 0) break;
        offset += entry->NextEntryOffset;
    }
}

}  // namespace

int32_t ComFindPortHolders(ComPortToFind *ports, int32_t portCount, ComPortHolder *holders, int32_t capacity,
                           uint32_t nameTimeLimitMs, ComHolderSearch *search) {
    ComHolderSearch found = {0, 0, 0};
    if (search) *search = found;
    if (portCount < 0 || capacity < 0 || (portCount > 0 && !ports)) return 0;
    for (int32_t i = 0; i < portCount; ++i) ports[i].bNamed = 0;
    if (!BindNtCalls()) return 0;

    std::vector<std::vector<std::string>> deviceNames = DeviceNames(ports, portCount);
    for (int32_t i = 0; i < portCount; ++i) ports[i].bNamed = deviceNames[i].empty() ? 0 : 1;

    std::vector<ULONG_PTR> buffer = QuerySystem(nt::systemExtendedHandleInformation, 1u << 20);
    if (buffer.empty()) return 0;
    const auto *table = reinterpret_cast<const nt::HandleTable *>(buffer.data());
    const size_t room =
        (buffer.size() * sizeof(ULONG_PTR) - offsetof(nt::HandleTable, Handles)) / sizeof(nt::HandleTableEntry);
    const size_t entries = std::min<size_t>(table->NumberOfHandles, room);
    found.bTableRead = 1;

    const ULONG_PTR self = GetCurrentProcessId();
    std::unordered_map<ULONG_PTR, ProcessState> processes;
    std::vector<unsigned char> kinds(65536, KindUnknown);
    auto *job = new NameJob;
    job->query = PNtQueryObject;
    std::vector<ULONG_PTR> askedFor;  // the process of each handle whose name is asked for

    ULONG_PTR lastId = 0;
    ProcessState *last = nullptr;
    for (size_t i = 0; i < entries; ++i) {
        const nt::HandleTableEntry &entry = table->Handles[i];
        if (entry.UniqueProcessId == self || kinds[entry.ObjectTypeIndex] == KindOther) continue;
        if (!last || entry.UniqueProcessId != lastId) {
            lastId = entry.UniqueProcessId;
            auto [it, added] = processes.try_emplace(lastId);
            last = &it->second;
            if (added) {
                last->hProcess = OpenProcess(PROCESS_DUP_HANDLE, FALSE, static_cast<DWORD>(lastId));
                last->unseen = last->hProcess == nullptr;
            }
        }
        if (!last->hProcess) continue;
        HANDLE duplicate = nullptr;
        if (!DuplicateHandle(last->hProcess, reinterpret_cast<HANDLE>(entry.HandleValue), GetCurrentProcess(),
                             &duplicate, 0, FALSE, DUPLICATE_SAME_ACCESS))
            continue;
        // Only files can be ports: the kind of object is asked once for each
        // of the table's type indexes, by its type's name, which no lock of
        // the object stands in the way of.
        unsigned char &kind = kinds[entry.ObjectTypeIndex];
        if (kind == KindUnknown) kind = KindOf(duplicate);
        if (kind == KindOther) {
            CloseHandle(duplicate);
            continue;
        }
        job->handles.push_back(duplicate);
        askedFor.push_back(entry.UniqueProcessId);
    }
    // A process that could not be opened could hold a port only by a file.
    for (size_t i = 0; i < entries; ++i) {
        const nt::HandleTableEntry &entry = table->Handles[i];
        auto it = processes.find(entry.UniqueProcessId);
        if (it == processes.end() || !it->second.unseen || it->second.counted ||
            kinds[entry.ObjectTypeIndex] == KindOther)
            continue;
        it->second.counted = true;
        ++found.nUnseenProcesses;
    }

    job->names.resize(job->handles.size());
    job->answered.reset(new std::atomic<int>[job->handles.size()]());
    const size_t untaken = job->handles.empty() ? 0 : AskForNames(job, nameTimeLimitMs);

    std::vector<ComPortHolder> all;
    for (size_t i = 0; i < job->handles.size(); ++i) {
        const int answer = job->answered[i].load(std::memory_order_acquire);
        if (answer == 0) {
            // Not answered in time: a handle a thread still has stays open,
            // as closing it could hang too; one no thread took is closed.
            ProcessState &process = processes[askedFor[i]];
            if (!process.counted) {
                process.counted = true;
                ++found.nUnseenProcesses;
            }
            if (i >= untaken) CloseHandle(job->handles[i]);
            continue;
        }
        CloseHandle(job->handles[i]);
        if (answer != 1) continue;
        for (int32_t port = 0; port < portCount; ++port) {
            for (const std::string &name : deviceNames[port]) {
                if (!equalsIgnoringAsciiCase(name, job->names[i])) continue;
                ComPortHolder holder = {port, static_cast<uint32_t>(askedFor[i]), {0}};
                all.push_back(holder);
                break;
            }
        }
    }
    Release(job);
    for (auto &entry : processes)
        if (entry.second.hProcess) CloseHandle(entry.second.hProcess);

    std::sort(all.begin(), all.end(), [](const ComPortHolder &a, const ComPortHolder &b) {
        return a.nPort != b.nPort ? a.nPort < b.nPort : a.nProcessId < b.nProcessId;
    });
    all.erase(std::unique(all.begin(), all.end(),
                          [](const ComPortHolder &a, const ComPortHolder &b) {
                              return a.nPort == b.nPort && a.nProcessId == b.nProcessId;
                          }),
              all.end());
    found.nHolders = static_cast<int32_t>(all.size());
    const int32_t stored = std::min<int32_t>(found.nHolders, holders ? capacity : 0);
    for (int32_t i = 0; i < stored; ++i) holders[i] = all[static_cast<size_t>(i)];
    NameHolders(holders, stored);
    if (search) *search = found;
    return stored;
}
