// SPDX-License-Identifier: MIT
#include "console_output.h"

#include "record_text.h"
#include "utf8.h"

bool isConsole(HANDLE handle) {
    DWORD mode;
    return handle != INVALID_HANDLE_VALUE && handle != nullptr && GetConsoleMode(handle, &mode);
}

void ConsoleOutput::write(std::string_view text) {
    pending += text;
    if (pending.size() >= 4096) writeComplete();
}

bool ConsoleOutput::writeComplete() {
    if (failed) return false;
    // A character cut at the end of what is held is written with its rest.
    size_t end = wholeCharactersLength(pending);
    if (end == 0) return true;

    int units = MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(end), nullptr, 0);
    std::wstring wide(units > 0 ? units : 0, L'\0');
    if (units > 0) MultiByteToWideChar(CP_UTF8, 0, pending.data(), static_cast<int>(end), wide.data(), units);
    const wchar_t *next = wide.data();
    size_t left = wide.size();
    while (left > 0) {
        DWORD written = 0;
        DWORD chunk = static_cast<DWORD>(left < 8192 ? left : 8192);
        if (!WriteConsoleW(console, next, chunk, &written, nullptr) || written == 0) {
            failed = true;
            return false;
        }
        next += written;
        left -= written;
    }
    pending.erase(0, end);
    return true;
}
