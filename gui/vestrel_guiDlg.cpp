// SPDX-License-Identifier: MIT
#include "vestrel_guiDlg.h"

#include "port_report.h"

#include <wx/icon.h>

#ifdef __WXGTK__
#include <gtk/gtk.h>
#endif

enum {
    ID_WXLISTBOX1 = 1001,
    ID_BTNSCANPORTS = 1002,
};

wxBEGIN_EVENT_TABLE(vestrel_guiDlg, wxDialog)
    EVT_CLOSE(vestrel_guiDlg::OnClose)
    EVT_BUTTON(ID_BTNSCANPORTS, vestrel_guiDlg::btnScanPortsClick)
wxEND_EVENT_TABLE()

namespace {

const wxSize windowSize(627, 466);

// ComEnumPorts counts, then fills exactly that many records, which the list
// then shows: of the Win32 enumeration on Windows, of sysfs on Linux.
PortScan enumeratedPorts() {
    PortScan scan;
    scan.counted = ComEnumPorts(nullptr, 0, 0);
    if (scan.counted <= 0) return scan;
    scan.records.resize(static_cast<size_t>(scan.counted));
    const int32_t filled = ComEnumPorts(scan.records.data(), scan.counted, 0);
    // The count is only an estimate: ports may have gone since.
    scan.records.resize(filled < 0 ? 0 : static_cast<size_t>(filled));
    return scan;
}

// The one place where a report line, UTF-8 with its record text escaped,
// becomes toolkit text.
wxString listText(const std::string &line) { return wxString::FromUTF8(line); }

#ifdef __WXGTK__
// GTK measures every row of a list at idle time, seconds for the 70,000
// lines of 10,000 ports, although each row is one line of text: rows of one
// fixed height skip that. The column keeps the box's width, so a long line
// is cut off at the right edge with no horizontal scrolling, as on Windows.
void keepRowsAndWidthFixed(wxListBox *list) {
    GtkTreeViewColumn *column = gtk_tree_view_get_column(list->m_treeview, 0);
    if (column == nullptr) return;
    gtk_tree_view_column_set_sizing(column, GTK_TREE_VIEW_COLUMN_FIXED);
    gtk_tree_view_set_fixed_height_mode(list->m_treeview, TRUE);
    gtk_scrolled_window_set_policy(GTK_SCROLLED_WINDOW(list->m_widget), GTK_POLICY_NEVER, GTK_POLICY_AUTOMATIC);
}

// Applies the fixed size and the centred place again, from the event loop:
// not from inside the event, as wxGTK is still taking in that configure.
void placeAgain(vestrel_guiDlg *dialog) {
    dialog->CallAfter([dialog] {
        dialog->SetSize(windowSize);
        dialog->Center(wxBOTH);
    });
}

void waitForPlacement(wxShowEvent &event);
void disarmUnlessFramed(wxIdleEvent &event);

// wxGTK holds back the first show of a window until the window manager has
// told it the size of the frame it draws, and realizes the window meanwhile:
// on the way the centred position and the whole-window size set before Show
// are lost (under openbox the dialog lands at 0,0, four pixels short). The
// first move that the window manager reports after the show is the moment it
// has placed the window, so the geometry is applied again then, once.
void placeAgainOnceShown(wxMoveEvent &event) {
    event.Skip();
    auto *dialog = static_cast<vestrel_guiDlg *>(event.GetEventObject());
    if (!dialog->IsShown()) return;
    dialog->Unbind(wxEVT_MOVE, &placeAgainOnceShown);
    dialog->Unbind(wxEVT_SHOW, &waitForPlacement);
    dialog->Unbind(wxEVT_IDLE, &disarmUnlessFramed);
    placeAgain(dialog);
}

// Without a window manager nothing places the window, it stays where it was
// put, and no move comes at start: the first move is the user's, and must
// stand. Such a window has no frame at the first idle time after its show;
// a framed one waits for the window manager's move.
void disarmUnlessFramed(wxIdleEvent &event) {
    event.Skip();
    auto *dialog = static_cast<vestrel_guiDlg *>(event.GetEventObject());
    dialog->Unbind(wxEVT_IDLE, &disarmUnlessFramed);
    if (dialog->GetClientSize() == dialog->GetSize()) dialog->Unbind(wxEVT_MOVE, &placeAgainOnceShown);
}

void waitForPlacement(wxShowEvent &event) {
    event.Skip();
    if (!event.IsShown()) return;
    auto *dialog = static_cast<vestrel_guiDlg *>(event.GetEventObject());
    dialog->Unbind(wxEVT_SHOW, &waitForPlacement);
    dialog->Bind(wxEVT_IDLE, &disarmUnlessFramed);
}

// When the frame's size reaches wxGTK only after that (a slow start, as with a
// font cache still to build), wxGTK keeps the client area and grows the whole
// window by the frame. A shown dialog of any other size is therefore put back,
// a few times at most, so that a window manager that insists cannot make it loop.
class KeepFixedSize {
public:
    void operator()(wxSizeEvent &event) {
        event.Skip();
        auto *dialog = static_cast<vestrel_guiDlg *>(event.GetEventObject());
        if (!dialog->IsShown() || dialog->GetSize() == windowSize || corrections == 0) return;
        --corrections;
        placeAgain(dialog);
    }

private:
    int corrections = 3;
};
#endif

}  // namespace

vestrel_guiDlg::vestrel_guiDlg(wxWindow *parent, wxWindowID id, const wxString &title, const wxPoint &position,
                               const wxSize &size, long style)
    : wxDialog(parent, id, title, position, size, style) {
    CreateGUIControls();
#ifdef __WXGTK__
    Bind(wxEVT_MOVE, &placeAgainOnceShown);
    Bind(wxEVT_SHOW, &waitForPlacement);
    Bind(wxEVT_SIZE, KeepFixedSize());
#endif
}

void vestrel_guiDlg::CreateGUIControls() {
    SetTitle("Locate COM/USB-Ports");
    SetIcon(wxNullIcon);
    SetSize(8, 8, windowSize.x, windowSize.y);
    Center(wxBOTH);

    // Created first, so it has the focus and Space scans at once.
    btnScanPorts = new wxButton(this, ID_BTNSCANPORTS, "Suche COM/USB-Ports", wxPoint(33, 344), wxSize(552, 25), 0,
                                wxDefaultValidator, "btnScanPorts");
    listBox = new wxListBox(this, ID_WXLISTBOX1, wxPoint(32, 65), wxSize(554, 257), 0, nullptr, wxLB_SINGLE,
                            wxDefaultValidator, wxListBoxNameStr);
#ifdef __WXGTK__
    // Creation order alone is not enough here: now and then the list box got
    // the first focus, as GTK orders focus by position (the list box is above)
    // until wxGTK puts its own tab order in place, at idle time.
    btnScanPorts->SetFocus();
    keepRowsAndWidthFixed(listBox);
#endif
}

void vestrel_guiDlg::OnClose(wxCloseEvent &) {
    // Consumed, not skipped: the dialog's own close handling acts as Cancel,
    // which only hides a modeless dialog and would leave the program running
    // without a window. A close is never vetoed.
    Destroy();
}

void showReport(wxListBox *list, const std::vector<std::string> &lines) {
    wxArrayString items;
    items.reserve(lines.size());
    for (const std::string &line : lines) items.push_back(listText(line));
    // All at once, with drawing held: item by item, the Win32 list box
    // redraws for each, and under Wine 1,000 ports took 25 s.
    list->Freeze();
    list->Set(items);
    list->Thaw();
}

void vestrel_guiDlg::btnScanPortsClick(wxCommandEvent &) { showReport(listBox, reportLines(enumeratedPorts())); }
