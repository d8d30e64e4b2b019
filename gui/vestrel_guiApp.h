// SPDX-License-Identifier: MIT
// The application: starts into the port locator dialog.
#pragma once

#include <wx/app.h>

class vestrel_guiDlgApp : public wxApp {
public:
    bool OnInit() override;
    int OnExit() override;
};

wxDECLARE_APP(vestrel_guiDlgApp);
