// SPDX-License-Identifier: MIT
// The window's list filled with a big report: the report of 10,000 USB serial
// adapters (70,001 lines) shown in the dialog's list box, as a press of its
// button shows it. Each round prints how long showReport took (the items are
// in the list) and how long the toolkit then worked until idle (layout, and on
// GTK the measuring of every row), and the longest the event loop went
// without handling a 5 ms timer meanwhile (how long the window stays deaf),
// then the medians. A plain program, so that
// it runs on Linux and, cross-built, under Wine:
//     gui/tests/with_x_display.sh build-bench/bench/window_fill_benchmark [ports] [rounds]
//     wine build-win/bench/window_fill_benchmark.exe [ports] [rounds]
#include "vestrel_guiDlg.h"

#include "port_report.h"

#include <wx/app.h>
#include <wx/init.h>
#include <wx/timer.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

namespace {

using Clock = std::chrono::steady_clock;

double millisecondsSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

void put(char (&field)[128], const std::string &text) { std::snprintf(field, sizeof field, "%s", text.c_str()); }

// The report as reportLines makes it for the records of a machine with that many adapters.
std::vector<std::string> adapterReport(int ports) {
    PortScan scan;
    scan.counted = ports;
    scan.records.resize(ports);
    for (int i = 0; i < ports; ++i) {
        ComInfo &record = scan.records[i];
        const std::string serial = std::to_string(100000 + i), port = "COM" + std::to_string(i + 3);
        record.bUsbDevice = 1;
        put(record.szDevicePath, "\\\\?\\usb#vid_0403&pid_6001#FT" + serial + "#{86e0d1e0-8089-11d0-9ce4-08003e301f73}");
        put(record.szPortName, port);
        put(record.szFriendlyName, "USB Serial Port (" + port + ")");
        put(record.szDescription, "USB Serial Port");
    }
    return reportLines(scan);
}

// Handles what is queued until nothing is left, as the event loop would.
void untilIdle() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        while (wxTheApp->ProcessIdle()) wxTheApp->Yield(true);
    }
}

// The longest time between two ticks of a fast timer, while it runs.
class LongestGap : public wxTimer {
public:
    void Notify() override {
        auto now = Clock::now();
        longest = std::max(longest, std::chrono::duration<double, std::milli>(now - last).count());
        last = now;
    }
    void begin() {
        longest = 0;
        last = Clock::now();
        Start(5);
    }
    double end() {
        Stop();
        Notify();
        return longest;
    }

private:
    Clock::time_point last;
    double longest = 0;
};

double median(std::vector<double> values) {
    std::sort(values.begin(), values.end());
    return values[values.size() / 2];
}

}  // namespace

int main(int argc, char **argv) {
    const int ports = argc > 1 ? std::atoi(argv[1]) : 10000;
    const int rounds = argc > 2 ? std::atoi(argv[2]) : 5;
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;

    const std::vector<std::string> lines = adapterReport(ports);
    auto *dialog = new vestrel_guiDlg(nullptr);
    dialog->Show(true);
    untilIdle();
    auto *list = wxDynamicCast(dialog->FindWindow(1001), wxListBox);

    std::printf("%d ports, %zu lines\n%-6s %12s %12s %12s\n", ports, lines.size(), "round", "fill_ms", "idle_ms",
                "deaf_ms");
    std::vector<double> fills, idles, deafs;
    LongestGap gap;
    for (int round = 1; round <= rounds; ++round) {
        gap.begin();
        auto start = Clock::now();
        showReport(list, lines);
        fills.push_back(millisecondsSince(start));
        start = Clock::now();
        untilIdle();
        idles.push_back(millisecondsSince(start));
        deafs.push_back(gap.end());
        std::printf("%-6d %12.1f %12.1f %12.1f\n", round, fills.back(), idles.back(), deafs.back());
        if (list->GetCount() != lines.size()) {
            std::printf("the list holds %u items, not the report's %zu\n", list->GetCount(), lines.size());
            return 1;
        }
    }
    std::printf("%-6s %12.1f %12.1f %12.1f\n", "median", median(fills), median(idles), median(deafs));
    dialog->Destroy();
    untilIdle();
    wxEntryCleanup();
    return 0;
}
