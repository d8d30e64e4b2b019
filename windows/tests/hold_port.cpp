// SPDX-License-Identifier: MIT
// Holds a device open with no sharing, as a terminal program holds its port,
// until it is killed; creates the ready file once the device is open, and
// writes its process id into it.
//     hold_port.exe \\.\COM3 Z:\tmp\held
// Exits with 1 when the device or the ready file does not open, 2 on a bad
// command line.
#include <windows.h>

#include <utility>

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) return 2;
    HANDLE device = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    char id[16];
    DWORD length = 0, written = 0;
    for (DWORD n = GetCurrentProcessId(); length == 0 || n > 0; n /= 10) id[length++] = static_cast<char>('0' + n % 10);
    for (DWORD i = 0; i < length / 2; ++i) std::swap(id[i], id[length - 1 - i]);
    WriteFile(ready, id, length, &written, nullptr);
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
