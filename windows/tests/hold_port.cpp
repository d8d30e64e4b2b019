// SPDX-License-Identifier: MIT
// Holds a device open with no sharing, as a terminal program holds its port,
// until it is killed; creates the ready file once the device is open.
//     hold_port.exe \\.\COM3 Z:\tmp\held
// Exits with 1 when the device or the ready file does not open, 2 on a bad
// command line.
#include <windows.h>

int wmain(int argc, wchar_t **argv) {
    if (argc != 3) return 2;
    HANDLE device = CreateFileW(argv[1], GENERIC_READ | GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (device == INVALID_HANDLE_VALUE) return 1;
    HANDLE ready = CreateFileW(argv[2], GENERIC_WRITE, 0, nullptr, CREATE_ALWAYS, 0, nullptr);
    if (ready == INVALID_HANDLE_VALUE) return 1;
    CloseHandle(ready);
    Sleep(INFINITE);
    return 0;
}
