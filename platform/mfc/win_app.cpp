/*
 * The most recently constructed CWinApp becomes the one AfxGetApp() returns. AfxRunApp calls
 * InitInstance and then either ExitInstance or Run, and by default Run ends at once through
 * ExitInstance.
 */
#include "platform/mfc/win_app.h"

#include "platform/mfc/resources.h"
#include "platform/window_services.h"

namespace {
CWinApp* s_app = nullptr;
}

CWinApp::CWinApp(const char* appName) : m_pszAppName(appName ? appName : kApplicationName) {
    s_app = this;
}

CWinApp::~CWinApp() {
    // Clears the registration only while this object still holds it, so destroying an application
    // that was replaced leaves the newer one registered.
    if (s_app == this) s_app = nullptr;
}

BOOL CWinApp::InitInstance() {
    return TRUE;
}
int CWinApp::Run() {
    return ExitInstance();
}
int CWinApp::ExitInstance() {
    return 0;
}
HICON CWinApp::LoadIcon(UINT id) const {
    return AfxFindIcon(id);
}
void CWinApp::OnHelp() {}

CWinApp* AfxGetApp() {
    return s_app;
}

int AfxRunApp(CWinApp& app) {
    // With the defaults, TRUE from InitInstance leads to Run, which returns ExitInstance()'s 0.
    if (!app.InitInstance()) return app.ExitInstance();
    return app.Run();
}
