// SPDX-License-Identifier: MIT
#include "vestrel_guiDlg.h"

#include "enumeration_scan.h"
#include "port_fixtures.h"
#include "ports_command.h"

#include <wx/app.h>
#include <wx/display.h>
#include <wx/uiaction.h>
#include <wx/weakref.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

namespace {

using Items = std::vector<std::string>;

// Lets the toolkit handle what is queued: X events, posted events, idle work.
void pump() {
    for (int i = 0; i < 3; ++i) {
        wxTheApp->Yield(true);
        wxTheApp->ProcessPendingEvents();
        wxTheApp->ProcessIdle();
    }
}

// Waits for the X server and the window manager; answers whether it happened.
bool pumpUntil(const std::function<bool()> &done) {
    for (int i = 0; i < 500 && !done(); ++i) {
        pump();
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return done();
}

// The dialog as OnInit creates it, over a simulated machine of the test's own.
class PortLocatorDialog : public testing::Test {
protected:
    void SetUp() override {
        dialog = new vestrel_guiDlg(nullptr, 1, "vestrel_gui", wxDefaultPosition, wxDefaultSize,
                                    vestrel_guiDlg_STYLE);
    }
    void TearDown() override {
        if (dialog) dialog->Destroy();
        pump();
    }

    wxButton *button() const { return wxDynamicCast(dialog->FindWindow(1002), wxButton); }
    wxListBox *list() const { return wxDynamicCast(dialog->FindWindow(1001), wxListBox); }

    // A click as the button itself reports one.
    void press() {
        wxCommandEvent click(wxEVT_BUTTON, button()->GetId());
        click.SetEventObject(button());
        button()->ProcessWindowEvent(click);
    }

    Items items() const {
        Items lines;
        for (const wxString &item : list()->GetStrings()) lines.emplace_back(item.utf8_string());
        return lines;
    }

    // Shown and given the keyboard by the window manager, as at start.
    void showAndActivate() {
        dialog->Show(true);
        ASSERT_TRUE(pumpUntil([&] { return dialog->IsActive() && wxWindow::FindFocus() == button(); }))
            << "the button never got the focus; active: " << dialog->IsActive() << ", focus: "
            << (wxWindow::FindFocus() ? wxWindow::FindFocus()->GetName().utf8_string() : "none");
    }

    win32::SimulatedMachine machine;
    wxWeakRef<vestrel_guiDlg> dialog;
};

TEST_F(PortLocatorDialog, Window) {
    EXPECT_EQ(dialog->GetTitle(), "Locate COM/USB-Ports");
    EXPECT_EQ(dialog->GetId(), 1);
    EXPECT_EQ(dialog->GetName(), "dialog");
    EXPECT_EQ(dialog->GetSize(), wxSize(627, 466));
    EXPECT_FALSE(dialog->GetIcon().IsOk());
    EXPECT_TRUE(dialog->IsTopLevel());
    EXPECT_EQ(dialog->GetParent(), nullptr);

    long style = dialog->GetWindowStyleFlag();
    for (long present : {wxCAPTION, wxSYSTEM_MENU, wxCLOSE_BOX, wxDIALOG_NO_PARENT})
        EXPECT_EQ(style & present, present) << std::hex << present;
    for (long absent : {wxRESIZE_BORDER, wxMINIMIZE_BOX, wxMAXIMIZE_BOX})
        EXPECT_EQ(style & absent, 0) << std::hex << absent;

    // Centred on its display, superseding the 8,8 set before.
    wxRect area = wxDisplay(dialog.get()).GetClientArea();
    wxPoint centred = area.GetPosition() + (area.GetSize() - wxSize(627, 466)) / 2;
    EXPECT_NEAR(dialog->GetPosition().x, centred.x, 1);
    EXPECT_NEAR(dialog->GetPosition().y, centred.y, 1);
}

struct ControlCase {
    const char *name;
    int id;
    wxPoint position;
    wxSize size;
};

TEST_F(PortLocatorDialog, ControlsInCreationOrder) {
    const ControlCase controls[] = {
        {"btnScanPorts", 1002, {33, 344}, {552, 25}},
        {"listBox", 1001, {32, 65}, {554, 257}},
    };
    const wxWindowList &children = dialog->GetChildren();
    ASSERT_EQ(children.size(), std::size(controls));
    size_t index = 0;
    for (const ControlCase &c : controls) {
        SCOPED_TRACE(c.name);
        wxWindow *child = children[index++];
        EXPECT_EQ(child->GetName(), c.name);
        EXPECT_EQ(child->GetId(), c.id);
        EXPECT_EQ(child->GetPosition(), c.position);
        EXPECT_EQ(child->GetSize(), c.size);
    }
    EXPECT_EQ(button()->GetLabel(), "Suche COM/USB-Ports");
    EXPECT_EQ(list()->GetWindowStyleFlag() & (wxLB_SINGLE | wxLB_MULTIPLE | wxLB_EXTENDED), wxLB_SINGLE);
    // Lines longer than the list are cut at its edge, as the window always had
    // them: no horizontal scrolling (on Windows wxLB_HSCROLL gives the list
    // box a scroll bar; on GTK the next test looks at the scrolling itself).
    EXPECT_FALSE(list()->HasFlag(wxLB_HSCROLL));
    EXPECT_EQ(list()->GetCount(), 0u) << "nothing is scanned before the button is pressed";
    EXPECT_EQ(machine.calls.size(), 0u);
}

#ifdef __WXGTK__
// GTK's list scrolls sideways and measures every row unless told otherwise:
// a long line stays cut at the list's edge, and the rows have one height.
TEST_F(PortLocatorDialog, LongLineIsCutAtTheEdgeOnGtk) {
    win32::ComPortInterface port = fixtures::boardPort("COM1");
    port.description = std::string(120, 'W');
    port.friendlyName = std::string(115, 'W') + " (COM1)";
    machine.interfaces = {port};
    dialog->Show(true);
    press();
    // Until GTK has laid the list out and measured its row.
    GtkAdjustment *sideways = gtk_scrolled_window_get_hadjustment(GTK_SCROLLED_WINDOW(list()->m_widget));
    ASSERT_TRUE(pumpUntil([&] { return gtk_adjustment_get_page_size(sideways) > 0; }));
    pump();

    EXPECT_LE(gtk_adjustment_get_upper(sideways), gtk_adjustment_get_page_size(sideways))
        << "the list scrolls sideways, over " << gtk_adjustment_get_upper(sideways) << " pixels";
    EXPECT_EQ(list()->GetSize(), wxSize(554, 257));
    EXPECT_TRUE(gtk_tree_view_get_fixed_height_mode(list()->m_treeview));
}
#endif

struct ScanCase {
    const char *name;
    std::function<void(win32::SimulatedMachine &)> build;
    Items expected;
};

const std::string acpiPath = "\\\\?\\acpi#pnp0501#1#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";
const std::string usbPath = "\\\\?\\usb#vid_0403&pid_6001#a1b2c3#{86e0d1e0-8089-11d0-9ce4-08003e301f73}";

const ScanCase scanCases[] = {
    {"NoPorts", [](win32::SimulatedMachine &) {}, {"No Ports found!"}},
    {"CountedTwoFilledNone",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::boardPort("COM1"), fixtures::boardPort("COM2")};
         fixtures::vanishBeforeFilling(m);
     },
     {"*** END ***"}},
    {"TwoPorts",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM7", "USB Serial Port (COM7)")};
     },
     {"1. Port", "   Port = COM1", "   Name = Communications Port (COM1)", "   Path = " + acpiPath,
      "   Desk = Communications Port", "   USB = 0", "", "2. Port", "   Port = COM7",
      "   Name = USB Serial Port (COM7)", "   Path = " + usbPath, "   Desk = USB Serial Port", "   USB = 1", "",
      "*** END ***"}},
    // NT 4 writes no description: the line still ends in "= ".
    {"EmptyField",
     [](win32::SimulatedMachine &m) {
         m.version = win32::WindowsVersion{4, 0, VER_PLATFORM_WIN32_NT};
         m.addDeviceFile("\\\\.\\COM1");
     },
     {"1. Port", "   Port = COM1", "   Name = COM1", "   Path = \\\\.\\COM1", "   Desk = ", "   USB = 0", "",
      "*** END ***"}},
    {"NonAsciiName",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::usbAdapter("COM3", "Serielles USB-Ger\xC3\xA4t (COM3)")};
     },
     {"1. Port", "   Port = COM3", "   Name = Serielles USB-Ger\xC3\xA4t (COM3)", "   Path = " + usbPath,
      "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}},
    // Record text is UTF-8 in every locale: the tests run in the C locale.
    {"Utf8NameInTheCLocale",
     [](win32::SimulatedMachine &m) { m.interfaces = {fixtures::usbAdapter("COM3", "M\xC3\xBCller (COM3)")}; },
     {"1. Port", "   Port = COM3", "   Name = M\xC3\xBCller (COM3)", "   Path = " + usbPath,
      "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}},
    // No item can forge another line or reverse its text.
    {"HostileTextEscaped",
     [](win32::SimulatedMachine &m) {
         win32::ComPortInterface port = fixtures::usbAdapter("COM3", "FTDI\r   Desk = Genuine FTDI\xE2\x80\xA8x");
         port.description = "\xE2\x80\xAE" "IDTF\x1B[2J\xC2\x85";
         m.interfaces = {port};
     },
     {"1. Port", "   Port = COM3", "   Name = FTDI\\x0d   Desk = Genuine FTDI\\u2028x", "   Path = " + usbPath,
      "   Desk = \\u202eIDTF\\x1b[2J\\u0085", "   USB = 1", "", "*** END ***"}},
    // The record keeps 127 bytes and so half of the final two-byte character.
    {"NameCutInsideACharacter",
     [](win32::SimulatedMachine &m) {
         m.interfaces = {fixtures::usbAdapter("COM3", std::string(126, 'x') + "\xC3\xA4")};
     },
     {"1. Port", "   Port = COM3", "   Name = " + std::string(126, 'x') + "\xEF\xBF\xBD", "   Path = " + usbPath,
      "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}},
};

class ScanListing : public PortLocatorDialog, public testing::WithParamInterface<ScanCase> {};

TEST_P(ScanListing, ListsTheReport) {
    GetParam().build(machine);
    press();
    EXPECT_EQ(items(), GetParam().expected);
    EXPECT_EQ(list()->GetSelection(), wxNOT_FOUND);
}

INSTANTIATE_TEST_SUITE_P(Machines, ScanListing, testing::ValuesIn(scanCases),
                         [](const auto &info) { return std::string(info.param.name); });

TEST_F(PortLocatorDialog, SecondPressReplacesTheReport) {
    machine.interfaces = {fixtures::boardPort("COM1"), fixtures::boardPort("COM2")};
    press();
    ASSERT_EQ(items().size(), 15u);
    machine.interfaces = {fixtures::usbAdapter("COM9", "USB Serial Port (COM9)")};
    press();
    EXPECT_EQ(items(), (Items{"1. Port", "   Port = COM9", "   Name = USB Serial Port (COM9)", "   Path = " + usbPath,
                              "   Desk = USB Serial Port", "   USB = 1", "", "*** END ***"}));
    machine.interfaces.clear();
    press();
    EXPECT_EQ(items(), Items{"No Ports found!"});
}

// The command line prints, line for line, what the window lists.
TEST_F(PortLocatorDialog, CommandLinePrintsTheWindowsItems) {
    machine.interfaces = {fixtures::boardPort("COM1"), fixtures::usbAdapter("COM7", "USB Serial Port (COM7)")};
    press();
    StringOutput out, err;
    const char *argv[] = {"vestrel_ports"};
    EnumerationPortSource source;
    ASSERT_EQ(runPortsCommand(source, 1, argv, out, err), 0);
    Items printed;
    std::istringstream lines(out.text);
    for (std::string line; std::getline(lines, line);) printed.push_back(line);
    EXPECT_EQ(printed, items());
}

// A close is never vetoed and never just hides the dialog: it goes away.
TEST_F(PortLocatorDialog, CloseDestroysTheDialog) {
    for (bool force : {false, true}) {
        SCOPED_TRACE(force ? "forced" : "vetoable");
        if (!dialog)
            dialog = new vestrel_guiDlg(nullptr, 1, "vestrel_gui", wxDefaultPosition, wxDefaultSize,
                                        vestrel_guiDlg_STYLE);
        dialog->Show(true);
        pump();
        EXPECT_TRUE(dialog->Close(force));
        EXPECT_TRUE(wxTheApp->IsScheduledForDestruction(dialog.get()));
        pump();
        EXPECT_EQ(dialog.get(), nullptr);
    }
}

// The keyboard as at start: the button has the focus, Escape does nothing and
// Space scans. In a process of its own (see CMakeLists.txt): after an earlier
// dialog had the focus, a new one here started with its list box focused (a
// list box that got the old one's address). The program shows one dialog only.
TEST_F(PortLocatorDialog, Keyboard) {
    showAndActivate();
    wxUIActionSimulator keyboard;
    keyboard.Char(WXK_ESCAPE);
    // Once Space has scanned, the Escape before it has been handled too.
    keyboard.Char(WXK_SPACE);
    ASSERT_TRUE(pumpUntil([&] { return dialog && list()->GetCount() > 0; })) << "Space did not press the button";
    EXPECT_EQ(items(), Items{"No Ports found!"});
    EXPECT_TRUE(dialog->IsShown());
    EXPECT_FALSE(wxTheApp->IsScheduledForDestruction(dialog.get()));
}

}  // namespace
