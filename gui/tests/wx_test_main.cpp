// SPDX-License-Identifier: MIT
// GoogleTest inside a running toolkit: the tests create windows and feed
// them events, so the application object exists for the whole run.
#include <wx/app.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    // Record text is UTF-8 whatever the locale: the tests run in the one
    // that knows only ASCII (set after the toolkit, which sets its own).
    std::setlocale(LC_CTYPE, "C");
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
