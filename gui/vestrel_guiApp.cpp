// SPDX-License-Identifier: MIT
#include "vestrel_guiApp.h"

#include "vestrel_guiDlg.h"

wxIMPLEMENT_APP(vestrel_guiDlgApp);

// wxApp::OnInit is not called: the program takes no command line.
bool vestrel_guiDlgApp::OnInit() {
    vestrel_guiDlg *dialog = new vestrel_guiDlg(nullptr, 1, "vestrel_gui", wxDefaultPosition, wxDefaultSize,
                                                vestrel_guiDlg_STYLE);
    SetTopWindow(dialog);
    dialog->Show(true);
    return true;
}

int vestrel_guiDlgApp::OnExit() { return 0; }
