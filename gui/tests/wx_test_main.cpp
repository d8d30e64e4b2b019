// GoogleTest inside a running toolkit: the tests create windows and feed
// them events, so the application object exists for the whole run.
#include <wx/app.h>
#include <wx/init.h>

#include <gtest/gtest.h>

#include <clocale>

int main(int argc, char **argv) {
    testing::InitGoogleTest(&argc, argv);
    // The port texts of the tests are UTF-8, as on any current Linux.
    std::setlocale(LC_CTYPE, "C.UTF-8");

    wxApp::SetInstance(new wxApp);
    if (!wxEntryStart(argc, argv)) return 1;
    int result = RUN_ALL_TESTS();
    wxEntryCleanup();
    return result;
}
