// SPDX-License-Identifier: MIT
// Runs a program with a console of its own as standard output, as a user's
// console window would be, and prints what that console shows:
// one line of the screen a line, in UTF-8, on this helper's own standard
// output (a file). The last line is "exit<TAB><code>".
//     console_capture <program> [argument ...]
#include <windows.h>

#include <cstdio>
#include <string>
#include <vector>

namespace {

HANDLE output;  // this helper's own standard output

void print(const std::wstring &line) {
    int size = WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, line.c_str(), static_cast<int>(line.size()), utf8.data(), size, nullptr, nullptr);
    utf8 += '\n';
    DWORD written;
    WriteFile(output, utf8.data(), static_cast<DWORD>(utf8.size()), &written, nullptr);
}

// An argument as CommandLineToArgvW reads it back.
std::wstring quoted(const std::wstring &argument) {
    std::wstring out = L"\"";
    for (size_t i = 0;; ++i) {
        size_t backslashes = 0;
        while (i < argument.size() && argument[i] == L'\\') ++i, ++backslashes;
        if (i == argument.size()) {
            out.append(backslashes * 2, L'\\');
            break;
        }
        out.append(argument[i] == L'"' ? backslashes * 2 + 1 : backslashes, L'\\');
        out += argument[i];
    }
    return out + L"\"";
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    output = GetStdHandle(STD_OUTPUT_HANDLE);
    if (argc < 2) {
        std::fprintf(stderr, "usage: console_capture <program> [argument ...]\n");
        return 2;
    }
    // A console of its own, whatever this helper was started with. (Under
    // Wine it needs an X display.)
    FreeConsole();
    if (!AllocConsole()) {
        print(L"error\tno console: " + std::to_wstring(GetLastError()));
        return 1;
    }
    SECURITY_ATTRIBUTES inherit{sizeof inherit, nullptr, TRUE};
    HANDLE screen = CreateFileW(L"CONOUT$", GENERIC_READ | GENERIC_WRITE, FILE_SHARE_READ | FILE_SHARE_WRITE, &inherit,
                                OPEN_EXISTING, 0, nullptr);
    if (screen == INVALID_HANDLE_VALUE) {
        print(L"error\tno console output: " + std::to_wstring(GetLastError()));
        return 1;
    }
    const SHORT width = 240, height = 400;
    SetConsoleScreenBufferSize(screen, COORD{width, height});

    std::wstring commandLine = quoted(argv[1]);
    for (int i = 2; i < argc; ++i) commandLine += L" " + quoted(argv[i]);
    STARTUPINFOW startup{};
    startup.cb = sizeof startup;
    startup.dwFlags = STARTF_USESTDHANDLES;
    startup.hStdInput = GetStdHandle(STD_INPUT_HANDLE);
    startup.hStdOutput = screen;
    startup.hStdError = screen;
    PROCESS_INFORMATION process;
    if (!CreateProcessW(nullptr, commandLine.data(), nullptr, nullptr, TRUE, 0, nullptr, nullptr, &startup,
                        &process)) {
        print(L"error\tthe program did not start: " + std::to_wstring(GetLastError()));
        return 1;
    }
    WaitForSingleObject(process.hProcess, INFINITE);
    DWORD code = 0;
    GetExitCodeProcess(process.hProcess, &code);

    CONSOLE_SCREEN_BUFFER_INFO info;
    if (!GetConsoleScreenBufferInfo(screen, &info)) {
        print(L"error\tno screen buffer information: " + std::to_wstring(GetLastError()));
        return 1;
    }
    std::vector<wchar_t> cells(info.dwSize.X);
    for (SHORT y = 0; y <= info.dwCursorPosition.Y; ++y) {
        DWORD read = 0;
        ReadConsoleOutputCharacterW(screen, cells.data(), info.dwSize.X, COORD{0, y}, &read);
        std::wstring line(cells.data(), read);
        line.erase(line.find_last_not_of(L' ') + 1);
        if (y < info.dwCursorPosition.Y || !line.empty()) print(line);
    }
    print(L"exit\t" + std::to_wstring(code));
    return 0;
}
