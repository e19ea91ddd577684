#include "ui/updater_app.h"

#include "ui/updater_dlg.h"

BOOL CUpdaterApp::InitInstance() {
    AfxEnableControlContainer();
    Enable3dControls();

    CUpdaterDlg dialog;
    m_pMainWnd = &dialog;
    // "Select" never ends the dialog, and "Exit" or the close box end it with IDCANCEL:
    // the result says nothing.
    dialog.DoModal();
    m_pMainWnd = nullptr;
    exitCode_ = dialog.ExitCode();
    return FALSE;
}

int CUpdaterApp::ExitInstance() {
    CWinApp::ExitInstance();
    return exitCode_;
}
