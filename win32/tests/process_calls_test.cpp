// SPDX-License-Identifier: MIT
// The calls over processes, their handles, threads and DOS device names keep
// the contracts callers on Windows rely on: sizes in and out, the last error,
// NTSTATUS codes, and what a failed call leaves.
#include <handles.h>
#include <simulated_machine.h>
#include <thread_refusal.h>

#include <gtest/gtest.h>

#include <atomic>
#include <cstring>
#include <string>
#include <vector>

using win32::SimulatedMachine;

namespace {

// Checks the calls that lead from a process id to the name of a device it holds, then DOS device
// names, registry values, threads and library loading. The fixture's tests share one small handle
// table: they open a process, duplicate a handle out of it and query the copy. Each must close
// what it opened, because the fixture ends by expecting no open handles. Before many calls the
// last error is set to the sentinel, so that a code read afterwards is known to come from the
// call.
const DWORD sentinel = 0xdeadbeef;
// The native calls return a signed LONG, so codes with the top bit set are cast here once and
// compare without sign warnings.
const LONG statusSuccess = 0, statusInfoLengthMismatch = static_cast<LONG>(0xC0000004),
           statusAccessDenied = static_cast<LONG>(0xC0000022), statusInvalidInfoClass = static_cast<LONG>(0xC0000003),
           statusBufferOverflow = static_cast<LONG>(0x80000005);

win32::ProcessHandle charDevice(uintptr_t value, const char *name) {
    win32::ProcessHandle handle;
    handle.value = value;
    handle.typeIndex = 37;
    handle.objectName = name;
    return handle;
}

// Installs a machine with two processes and four handles. Handle value 4 occurs in both processes,
// since a value has meaning only within its own process.
class ProcessCalls : public testing::Test {
protected:
    ProcessCalls() {
        win32::ProcessHandle event;
        event.value = 8;
        event.typeIndex = 16;
        event.file = false;
        win32::ProcessHandle unknownFile = charDevice(12, "\\Device\\Odd");
        unknownFile.fileType = FILE_TYPE_UNKNOWN;
        // The flag after the name says whether the process may be opened: id 4 is refused and id
        // 812 is granted.
        m.systemProcesses = std::vector<win32::SystemProcess>{
            {4, "System", false, {charDevice(4, "\\Device\\Serial0")}},
            {812, "putty.exe", true, {charDevice(4, "\\Device\\Serial0"), event, unknownFile}}};
    }
    // This body runs before the member m is destroyed, so the machine is still installed while the
    // handles are counted.
    ~ProcessCalls() override { EXPECT_EQ(win32::openHandles(), win32::OpenHandles{}); }
    SimulatedMachine m;
};

TEST_F(ProcessCalls, OpenProcessRefusesAnUnknownIdAndAProcessOfAnotherAccount) {
    // Neither id is in the table, and both must give the invalid parameter code, not the access
    // denied of a process that exists.
    for (DWORD id : {DWORD{0}, DWORD{5}}) {
        SetLastError(sentinel);
        EXPECT_EQ(OpenProcess(PROCESS_DUP_HANDLE, FALSE, id), nullptr);
        EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_PARAMETER}) << id;
    }
    SetLastError(sentinel);
    EXPECT_EQ(OpenProcess(PROCESS_DUP_HANDLE, FALSE, 4), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, 812);
    ASSERT_NE(process, nullptr);
    EXPECT_EQ(win32::openHandles().objects, 1);
    EXPECT_TRUE(CloseHandle(process));
    // The first close ended the handle, so closing the same value again must fail.
    EXPECT_FALSE(CloseHandle(process));
}

TEST_F(ProcessCalls, DuplicateHandleNeedsTheRightAndAHandleOfTheProcess) {
    HANDLE query = OpenProcess(PROCESS_QUERY_INFORMATION, FALSE, 812);
    HANDLE dup = OpenProcess(PROCESS_DUP_HANDLE, FALSE, 812);
    HANDLE copy = nullptr;
    SetLastError(sentinel);
    // Handle 4 does exist in process 812, so the refusal can only come from the missing
    // PROCESS_DUP_HANDLE right.
    EXPECT_FALSE(DuplicateHandle(query, reinterpret_cast<HANDLE>(4), GetCurrentProcess(), &copy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_ACCESS_DENIED});
    SetLastError(sentinel);
    // Here the right is present, but the process has no handle 100, hence another error.
    EXPECT_FALSE(DuplicateHandle(dup, reinterpret_cast<HANDLE>(100), GetCurrentProcess(), &copy, 0, FALSE,
                                 DUPLICATE_SAME_ACCESS));
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    ASSERT_TRUE(DuplicateHandle(dup, reinterpret_cast<HANDLE>(4), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // Two process handles and one duplicate are open, and the two failed calls left nothing
    // behind.
    EXPECT_EQ(win32::openHandles().objects, 3);
    for (HANDLE h : {query, dup, copy}) EXPECT_TRUE(CloseHandle(h));
}

TEST_F(ProcessCalls, GetFileTypeTellsAFailureFromAFileOfUnknownType) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, 812);
    struct Row {
        uintptr_t value;
        DWORD type, error;
    };
    // FILE_TYPE_UNKNOWN is the answer both for a failure and for a file of unknown type, and only
    // the last error tells them apart. Handle 8 is an event and fails, while handle 12 succeeds
    // and must turn the sentinel into NO_ERROR.
    for (Row row : {Row{4, FILE_TYPE_CHAR, NO_ERROR}, Row{8, FILE_TYPE_UNKNOWN, ERROR_INVALID_HANDLE},
                    Row{12, FILE_TYPE_UNKNOWN, NO_ERROR}}) {
        SCOPED_TRACE(row.value);
        HANDLE copy = nullptr;
        ASSERT_TRUE(DuplicateHandle(process, reinterpret_cast<HANDLE>(row.value), GetCurrentProcess(), &copy, 0,
                                    FALSE, DUPLICATE_SAME_ACCESS));
        SetLastError(sentinel);
        EXPECT_EQ(GetFileType(copy), row.type);
        EXPECT_EQ(GetLastError(), row.error);
        CloseHandle(copy);
    }
    SetLastError(sentinel);
    // A process handle is open and valid but is no file, so it fails as the event does.
    EXPECT_EQ(GetFileType(process), DWORD{FILE_TYPE_UNKNOWN});
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
    CloseHandle(process);
}

TEST_F(ProcessCalls, TheHandleTableAnswersItsSizeWhenTheBufferIsShort) {
    ULONG needed = 0;
    std::vector<ULONG_PTR> buffer(4, sentinel);
    EXPECT_EQ(NtQuerySystemInformation(64, buffer.data(), sizeof(ULONG_PTR) * 4, &needed), statusInfoLengthMismatch);
    // Two pointer-sized counts, then an entry of three pointers and four 32-bit fields per handle.
    const size_t entry = 3 * sizeof(void *) + 16;
    // With 8-byte pointers an entry takes 24 + 16 = 40 bytes, so the fixture's four handles need
    // 16 + 160 = 176.
    EXPECT_EQ(needed, 2 * sizeof(void *) + 4 * entry);
    // The division rounds down, so one more element covers any remainder. Elements of pointer size
    // also keep the table aligned.
    buffer.assign(needed / sizeof(ULONG_PTR) + 1, 0);
    ASSERT_EQ(NtQuerySystemInformation(64, buffer.data(), needed, &needed), statusSuccess);
    EXPECT_EQ(buffer[0], 4u);
    // The entries start after the two counts. In each, the process id is the second pointer-sized
    // field and the handle value the third.
    const auto *first = reinterpret_cast<const unsigned char *>(&buffer[2]);
    ULONG_PTR pid = 0, value = 0;
    std::memcpy(&pid, first + sizeof(void *), sizeof pid);
    std::memcpy(&value, first + 2 * sizeof(void *), sizeof value);
    EXPECT_EQ(pid, 4u);
    EXPECT_EQ(value, 4u);
    EXPECT_EQ(NtQuerySystemInformation(16, buffer.data(), needed, &needed), statusInvalidInfoClass);
    // Without a table processes() returns null, which the query must report as access denied.
    m.systemProcesses.reset();
    EXPECT_EQ(NtQuerySystemInformation(64, buffer.data(), needed, &needed), statusAccessDenied);
}

TEST_F(ProcessCalls, ANameQueryAnswersTheLengthItNeeds) {
    HANDLE process = OpenProcess(PROCESS_DUP_HANDLE, FALSE, 812);
    HANDLE copy = nullptr;
    ASSERT_TRUE(DuplicateHandle(process, reinterpret_cast<HANDLE>(4), GetCurrentProcess(), &copy, 0, FALSE,
                                DUPLICATE_SAME_ACCESS));
    // The head of the answer: two lengths in bytes, then a pointer to the text, padded as the
    // platform aligns pointers.
    struct Name {
        uint16_t length, maximum;
        WCHAR *buffer;
    };
    std::vector<ULONG_PTR> buffer(64);
    ULONG needed = 0;
    EXPECT_EQ(NtQueryObject(copy, 1, buffer.data(), 4, &needed), statusInfoLengthMismatch);
    // The name has 15 characters, 16 with its NUL. With 8-byte pointers that is 16 + 32 = 48
    // bytes.
    const ULONG expected = static_cast<ULONG>(sizeof(Name) + 16 * sizeof(WCHAR));  // "\Device\Serial0" and a NUL
    EXPECT_EQ(needed, expected);
    // The head fits here but the text does not, which gives another status than a buffer too short
    // for the head.
    EXPECT_EQ(NtQueryObject(copy, 1, buffer.data(), sizeof(Name) + 2, &needed), statusBufferOverflow);
    ASSERT_EQ(NtQueryObject(copy, 1, buffer.data(), expected, &needed), statusSuccess);
    Name name;
    std::memcpy(&name, buffer.data(), sizeof name);
    // The length is in bytes and leaves the NUL out: 15 characters make 30.
    EXPECT_EQ(name.length, 15 * sizeof(WCHAR));
    std::string text;
    for (int i = 0; i < name.length / 2; ++i) text += static_cast<char>(name.buffer[i]);
    EXPECT_EQ(text, "\\Device\\Serial0");
    EXPECT_EQ(NtQueryObject(process, 1, buffer.data(), expected, &needed), static_cast<LONG>(0xC0000008));
    CloseHandle(copy);
    CloseHandle(process);
}

TEST(DosDevices, QueryDosDeviceListsTheTargetsAndEndsTheListWithANul) {
    SimulatedMachine m;
    m.dosDevices["COM3"] = {"\\Device\\Serial2", "\\Device\\Other"};
    char buffer[64];
    // The dots make a write past the end of the list visible.
    std::memset(buffer, '.', sizeof buffer);
    // The targets take 15 + 1 and 13 + 1 characters, and the NUL that ends the list makes 31. The
    // name is found though its letter case differs.
    EXPECT_EQ(QueryDosDeviceA("com3", buffer, sizeof buffer), 31u);
    EXPECT_EQ(std::string(buffer, 32), std::string("\\Device\\Serial2\0\\Device\\Other\0\0.", 32));
    SetLastError(sentinel);
    // Thirty characters hold both targets but not the last NUL, so the call must fail.
    EXPECT_EQ(QueryDosDeviceA("COM3", buffer, 30), 0u);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INSUFFICIENT_BUFFER});
    SetLastError(sentinel);
    EXPECT_EQ(QueryDosDeviceA("COM4", buffer, sizeof buffer), 0u);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_FILE_NOT_FOUND});
}

TEST(Registry, EnumValueCountsTheNamesTerminatorInAndNotOut) {
    SimulatedMachine m;
    m.registry.key("HARDWARE\\DEVICEMAP\\SERIALCOMM").setText("\\Device\\Serial0", "COM1");
    HKEY key = nullptr;
    ASSERT_EQ(RegOpenKeyExA(HKEY_LOCAL_MACHINE, "HARDWARE\\DEVICEMAP\\SERIALCOMM", 0, KEY_READ, &key), ERROR_SUCCESS);
    char name[16], data[8];
    // The name has exactly 15 characters, so a length of 15 leaves no room for its terminator. The
    // call needs 16 going in and answers 15 coming out.
    DWORD nameLength = 15, dataLength = sizeof data, type = sentinel;
    EXPECT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataLength),
              ERROR_MORE_DATA);
    // Both lengths are inputs and outputs, so they are set anew before the next call.
    nameLength = 16;
    dataLength = sizeof data;
    ASSERT_EQ(RegEnumValueA(key, 0, name, &nameLength, nullptr, &type, reinterpret_cast<BYTE *>(data), &dataLength),
              ERROR_SUCCESS);
    EXPECT_EQ(nameLength, 15u);
    EXPECT_EQ(std::string(name), "\\Device\\Serial0");
    // Unlike the name's length, the data's length includes the NUL: four characters and one more.
    EXPECT_EQ(dataLength, 5u);
    EXPECT_EQ(type, DWORD{REG_SZ});
    EXPECT_EQ(std::string(data, 5), std::string("COM1", 5));
    nameLength = 16;
    EXPECT_EQ(RegEnumValueA(key, 1, name, &nameLength, nullptr, nullptr, nullptr, nullptr), ERROR_NO_MORE_ITEMS);
    RegCloseKey(key);
}

std::atomic<bool> released{false};

DWORD WINAPI waitForRelease(LPVOID ended) {
    while (!released) {}
    // The flag is stored before the thread returns, so whoever has waited for its end must find it
    // set.
    static_cast<std::atomic<bool> *>(ended)->store(true);
    return 0;
}

TEST(Threads, WaitForSingleObjectTimesOutAndThenSeesTheEnd) {
    SimulatedMachine m;
    std::atomic<bool> ended{false};
    released = false;  // a run before this one released its thread
    HANDLE thread = CreateThread(nullptr, 0, waitForRelease, &ended, 0, nullptr);
    ASSERT_NE(thread, nullptr);
    // The thread cannot end before released is set, so the timeout is certain however the threads
    // are scheduled.
    EXPECT_EQ(WaitForSingleObject(thread, 10), WAIT_TIMEOUT);
    released = true;
    EXPECT_EQ(WaitForSingleObject(thread, INFINITE), WAIT_OBJECT_0);
    EXPECT_TRUE(ended);
    EXPECT_TRUE(CloseHandle(thread));
    SetLastError(sentinel);
    EXPECT_EQ(WaitForSingleObject(thread, 0), WAIT_FAILED);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_INVALID_HANDLE});
}

// A system out of threads fails the call, as Windows does, and leaves no handle.
TEST(Threads, AThreadThatCannotBeMadeFailsTheCall) {
    SimulatedMachine m;
    std::atomic<bool> ended{false};
    // While this object lives, making a thread is refused. Its count of 1 below shows that the
    // call tried once and did not repeat.
    ThreadRefusal refusal;
    DWORD threadId = sentinel;
    SetLastError(sentinel);
    EXPECT_EQ(CreateThread(nullptr, 0, waitForRelease, &ended, 0, &threadId), nullptr);
    EXPECT_EQ(GetLastError(), DWORD{ERROR_NOT_ENOUGH_MEMORY});
    // A failed call must leave the caller's thread id as it was.
    EXPECT_EQ(threadId, sentinel);
    EXPECT_EQ(refusal.refusals(), 1);
    EXPECT_EQ(win32::openHandles(), win32::OpenHandles{});
}

TEST(Library, NtdllLoadsAndOffersItsCalls) {
    SimulatedMachine m;
    m.setupApiPresent = false;
    // Library names are matched in any letter case, and switching SetupAPI off must not affect
    // this one.
    HMODULE ntdll = LoadLibraryA("NTDLL.DLL");
    ASSERT_NE(ntdll, nullptr);
    EXPECT_NE(GetProcAddress(ntdll, "NtQuerySystemInformation"), nullptr);
    EXPECT_NE(GetProcAddress(ntdll, "NtQueryObject"), nullptr);
    SetLastError(sentinel);
    EXPECT_EQ(GetProcAddress(ntdll, "SetupDiGetClassDevsA"), nullptr) << "an entry of another library";
    EXPECT_EQ(GetLastError(), DWORD{ERROR_PROC_NOT_FOUND});
    EXPECT_EQ(LoadLibraryA("setupapi.dll"), nullptr);
}

}  // namespace
