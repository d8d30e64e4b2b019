// SPDX-License-Identifier: MIT
// Drives the port locator window from another process, as a user would, and
// prints what it sees, one "key<TAB>value" line each, in UTF-8; the tests
// judge the lines. wxMSW makes Unicode windows, so all text is read wide.
//   inspect_window.exe <window title>
// Finds the window, reports its geometry, style and controls, presses the
// button twice reading the list after each press, types Escape, and asks the
// window to close.
#include <windows.h>

#include <cstdio>
#include <cwchar>
#include <fcntl.h>
#include <io.h>
#include <string>
#include <vector>

namespace {

void print(const char *key, const std::wstring &value) {
    int size = WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), nullptr, 0, nullptr, nullptr);
    std::string utf8(size, '\0');
    WideCharToMultiByte(CP_UTF8, 0, value.c_str(), static_cast<int>(value.size()), utf8.data(), size, nullptr, nullptr);
    std::printf("%s\t%s\n", key, utf8.c_str());
}

void print(const char *key, long long value) { std::printf("%s\t%lld\n", key, value); }

void printRect(const char *key, const RECT &rect) {
    std::printf("%s\t%ld %ld %ld %ld\n", key, rect.left, rect.top, rect.right, rect.bottom);
}

std::wstring windowText(HWND window) {
    std::vector<wchar_t> text(GetWindowTextLengthW(window) + 1);
    GetWindowTextW(window, text.data(), static_cast<int>(text.size()));
    return text.data();
}

std::wstring className(HWND window) {
    wchar_t name[256] = L"";
    GetClassNameW(window, name, 256);
    return name;
}

struct Controls {
    HWND button = nullptr;
    HWND list = nullptr;
};

BOOL CALLBACK visitChild(HWND child, LPARAM param) {
    auto &controls = *reinterpret_cast<Controls *>(param);
    std::wstring name = className(child);
    print("child", name + L" id=" + std::to_wstring(GetDlgCtrlID(child)) + L" text=" + windowText(child));
    if (_wcsicmp(name.c_str(), L"Button") == 0) controls.button = child;
    if (_wcsicmp(name.c_str(), L"ListBox") == 0) controls.list = child;
    return TRUE;
}

// LB_GETTEXT is marshalled across processes for the standard list box.
void printItems(HWND list) {
    LRESULT count = SendMessageW(list, LB_GETCOUNT, 0, 0);
    print("count", count);
    for (LRESULT i = 0; i < count; ++i) {
        std::vector<wchar_t> text(SendMessageW(list, LB_GETTEXTLEN, i, 0) + 1);
        SendMessageW(list, LB_GETTEXT, i, reinterpret_cast<LPARAM>(text.data()));
        print("item", text.data());
    }
}

// A key as the keyboard would give it. Posted key messages would pass by
// the toolkit, which sees keys through a keyboard hook.
void pressKey(WORD key) {
    INPUT input[2] = {};
    input[0].type = input[1].type = INPUT_KEYBOARD;
    input[0].ki.wVk = input[1].ki.wVk = key;
    input[1].ki.dwFlags = KEYEVENTF_KEYUP;
    SendInput(2, input, sizeof(INPUT));
}

// Input is handled in order, so when a Space that follows has pressed the
// focused button, and its scan has filled the emptied list, the window has
// dealt with the key before it.
bool pressKeyThenSpace(WORD key, HWND list) {
    SendMessageW(list, LB_RESETCONTENT, 0, 0);
    pressKey(key);
    pressKey(VK_SPACE);
    for (int tries = 0; tries < 200; ++tries) {
        if (SendMessageW(list, LB_GETCOUNT, 0, 0) > 0) return true;
        Sleep(50);
    }
    return false;
}

}  // namespace

int wmain(int argc, wchar_t **argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: inspect_window <window title>\n");
        return 2;
    }
    _setmode(_fileno(stdout), _O_BINARY);
    setvbuf(stdout, nullptr, _IONBF, 0);

    // The window takes its title before its controls are made, and is shown
    // once they are. The first start in a fresh prefix takes a while.
    HWND dialog = nullptr;
    for (int tries = 0; tries < 1200; ++tries) {
        dialog = FindWindowW(nullptr, argv[1]);
        if (dialog != nullptr && IsWindowVisible(dialog)) break;
        Sleep(50);
    }
    if (dialog == nullptr || !IsWindowVisible(dialog)) {
        print("error", L"no window titled " + std::wstring(argv[1]) + L" is shown");
        return 1;
    }

    RECT rect;
    GetWindowRect(dialog, &rect);
    printRect("rect", rect);
    MONITORINFO monitor = {};
    monitor.cbSize = sizeof monitor;
    GetMonitorInfoW(MonitorFromWindow(dialog, MONITOR_DEFAULTTONEAREST), &monitor);
    printRect("workarea", monitor.rcWork);
    print("style", GetWindowLongW(dialog, GWL_STYLE) & 0xFFFFFFFFLL);

    Controls controls;
    EnumChildWindows(dialog, visitChild, reinterpret_cast<LPARAM>(&controls));
    if (controls.button == nullptr || controls.list == nullptr) {
        print("error", L"no button or no list box");
        return 1;
    }

    print("scan", 0);
    printItems(controls.list);
    for (int press = 1; press <= 2; ++press) {
        // BM_CLICK returns after the button's handler has run.
        SendMessageW(controls.button, BM_CLICK, 0, 0);
        print("scan", press);
        printItems(controls.list);
    }
    // With the report in it, whose paths are wider than the list.
    print("list-style", GetWindowLongW(controls.list, GWL_STYLE) & 0xFFFFFFFFLL);
    print("list-extent", SendMessageW(controls.list, LB_GETHORIZONTALEXTENT, 0, 0));

    SetForegroundWindow(dialog);
    print("foreground", GetForegroundWindow() == dialog);
    GUITHREADINFO thread = {};
    thread.cbSize = sizeof thread;
    GetGUIThreadInfo(GetWindowThreadProcessId(dialog, nullptr), &thread);
    print("focus", thread.hwndFocus ? className(thread.hwndFocus) : L"");
    print("space-after-escape", pressKeyThenSpace(VK_ESCAPE, controls.list));
    print("visible-after-escape", IsWindow(dialog) && IsWindowVisible(dialog));

    PostMessageW(dialog, WM_CLOSE, 0, 0);
    print("close", 1);
    return 0;
}
