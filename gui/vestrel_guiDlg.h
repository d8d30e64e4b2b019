// SPDX-License-Identifier: MIT
// The port locator dialog: a list box and a button that scans the ports.
#pragma once

#include <wx/button.h>
#include <wx/dialog.h>
#include <wx/listbox.h>

#include <string>
#include <vector>

// No resize border, no minimise or maximise box.
#define vestrel_guiDlg_STYLE (wxCAPTION | wxSYSTEM_MENU | wxDIALOG_NO_PARENT | wxCLOSE_BOX)

// Replaces what the list shows by the report's lines (UTF-8, as reportLines
// gives them), one item each.
void showReport(wxListBox *list, const std::vector<std::string> &lines);

class vestrel_guiDlg : public wxDialog {
public:
    vestrel_guiDlg(wxWindow *parent, wxWindowID id = 1, const wxString &title = "vestrel_gui",
                   const wxPoint &position = wxDefaultPosition, const wxSize &size = wxDefaultSize,
                   long style = vestrel_guiDlg_STYLE);

private:
    wxButton *btnScanPorts;
    wxListBox *listBox;

    void CreateGUIControls();
    void OnClose(wxCloseEvent &event);
    void btnScanPortsClick(wxCommandEvent &event);

    wxDECLARE_EVENT_TABLE();
};
