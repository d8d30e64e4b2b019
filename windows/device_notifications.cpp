// SPDX-License-Identifier: MIT
// Windows: WM_DEVICECHANGE for the COM-port interface class, to a window that
// only takes messages, and the console's requests to end, in one wait.
#include "system_events.h"

#include <windows.h>
#include <dbt.h>

namespace watch {

namespace {

// GUID_DEVINTERFACE_COMPORT.
const GUID comPortInterface = {0x86E0D1E0, 0x8089, 0x11D0, {0x9C, 0xE4, 0x08, 0x00, 0x3E, 0x30, 0x1F, 0x73}};

// NT 4 and 95 have no RegisterDeviceNotification: bound at run time.
typedef HDEVNOTIFY(WINAPI *PRegisterDeviceNotification)(HANDLE recipient, LPVOID filter, DWORD flags);
typedef BOOL(WINAPI *PUnregisterDeviceNotification)(HDEVNOTIFY handle);

const char windowClass[] = "vestrel_ports.watch";

// One watch a process: the window procedure and the console handler reach it here.
HANDLE hStopEvent = nullptr;
bool announced = false;

LRESULT CALLBACK windowProcedure(HWND window, UINT message, WPARAM wParam, LPARAM lParam) {
    if (message == WM_DEVICECHANGE &&
        (wParam == DBT_DEVICEARRIVAL || wParam == DBT_DEVICEREMOVECOMPLETE || wParam == DBT_DEVNODES_CHANGED)) {
        announced = true;
        return TRUE;
    }
    return DefWindowProcA(window, message, wParam, lParam);
}

BOOL WINAPI onConsoleControl(DWORD type) {
    SetEvent(hStopEvent);
    // Windows ends the process as soon as this returns from a closing
    // console, logoff or shutdown; the watch ends it sooner, with status 0,
    // once it has closed its handles.
    if (type == CTRL_CLOSE_EVENT || type == CTRL_LOGOFF_EVENT || type == CTRL_SHUTDOWN_EVENT) Sleep(INFINITE);
    return TRUE;
}

class WindowsEvents final : public EventSource {
public:
    explicit WindowsEvents(const SystemEventOptions &options) {
        hStopEvent = CreateEventA(nullptr, TRUE, FALSE, nullptr);
        if (options.endings && hStopEvent) handlerSet = SetConsoleCtrlHandler(onConsoleControl, TRUE) != 0;

        WNDCLASSA type = {};
        type.lpfnWndProc = windowProcedure;
        type.hInstance = GetModuleHandleA(nullptr);
        type.lpszClassName = windowClass;
        classRegistered = RegisterClassA(&type) != 0;
        if (classRegistered) {
            // Windows 98 has no message-only windows; a window never shown serves as well there.
            hWindow = CreateWindowExA(0, windowClass, "", 0, 0, 0, 0, 0, HWND_MESSAGE, nullptr, type.hInstance, nullptr);
            if (!hWindow)
                hWindow = CreateWindowExA(0, windowClass, "", 0, 0, 0, 0, 0, nullptr, nullptr, type.hInstance, nullptr);
        }

        HMODULE hUser = GetModuleHandleA("user32.dll");
        auto pRegister = reinterpret_cast<PRegisterDeviceNotification>(
            reinterpret_cast<void *>(GetProcAddress(hUser, "RegisterDeviceNotificationA")));
        pUnregister = reinterpret_cast<PUnregisterDeviceNotification>(
            reinterpret_cast<void *>(GetProcAddress(hUser, "UnregisterDeviceNotification")));
        if (hWindow && pRegister && pUnregister) {
            DEV_BROADCAST_DEVICEINTERFACE_A filter = {};
            filter.dbcc_size = sizeof filter;
            filter.dbcc_devicetype = DBT_DEVTYP_DEVICEINTERFACE;
            filter.dbcc_classguid = comPortInterface;
            hNotify = pRegister(hWindow, &filter, DEVICE_NOTIFY_WINDOW_HANDLE);
        }
    }

    ~WindowsEvents() override {
        if (hNotify) pUnregister(hNotify);
        if (hWindow) DestroyWindow(hWindow);
        if (classRegistered) UnregisterClassA(windowClass, GetModuleHandleA(nullptr));
        if (handlerSet) SetConsoleCtrlHandler(onConsoleControl, FALSE);
        if (hStopEvent) CloseHandle(hStopEvent);
        hStopEvent = nullptr;
        announced = false;
    }

    WindowsEvents(const WindowsEvents &) = delete;
    WindowsEvents &operator=(const WindowsEvents &) = delete;

    bool announces() const { return hNotify != nullptr; }

    Wake wait(SteadyTime deadline) override {
        for (;;) {
            if (hStopEvent && WaitForSingleObject(hStopEvent, 0) == WAIT_OBJECT_0) return Wake::Stop;
            // Device notifications are sent messages: dispatching delivers them.
            MSG message;
            while (PeekMessageA(&message, nullptr, 0, 0, PM_REMOVE)) DispatchMessageA(&message);
            if (announced) {
                announced = false;
                return Wake::Devices;
            }
            auto left = deadline - std::chrono::steady_clock::now();
            if (left <= left.zero()) return Wake::Deadline;
            // Rounded up, so that the wake never comes before the deadline.
            auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
            DWORD timeout = ms >= INFINITE ? INFINITE - 1 : static_cast<DWORD>(ms);
            if (!hStopEvent)
                Sleep(timeout);
            else if (MsgWaitForMultipleObjects(1, &hStopEvent, FALSE, timeout, QS_ALLINPUT) == WAIT_FAILED)
                Sleep(timeout);
        }
    }

private:
    bool handlerSet = false;
    bool classRegistered = false;
    HWND hWindow = nullptr;
    HDEVNOTIFY hNotify = nullptr;
    PUnregisterDeviceNotification pUnregister = nullptr;
};

}  // namespace

std::unique_ptr<EventSource> openSystemEvents(const SystemEventOptions &options) {
    return std::make_unique<WindowsEvents>(options);
}

bool announces(const EventSource &source) {
    auto *events = dynamic_cast<const WindowsEvents *>(&source);
    return events && events->announces();
}

// The console's handler runs on a thread of its own, which a write does not hold up.
Written writeOutput(EventSource &source, const std::function<bool()> &write) {
    (void)source;
    return write() ? Written::All : Written::Failed;
}

}  // namespace watch
