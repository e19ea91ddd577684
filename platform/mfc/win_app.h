#pragma once
// CWinApp: the application object. The program defines exactly one, as a global; its
// constructor makes it the process's application (AfxGetApp). AfxRunApp() is what the
// framework does with it at start: InitInstance(), and when that answers FALSE the process
// ends (ExitInstance) instead of running a message loop.
#include "platform/mfc/mfc_types.h"

class CWnd;

class CWinApp {
  public:
    // No name: the application name is the executable's, "Tessal_update".
    explicit CWinApp(const char* appName = nullptr);
    virtual ~CWinApp();
    CWinApp(const CWinApp&) = delete;
    CWinApp& operator=(const CWinApp&) = delete;

    virtual BOOL InitInstance();
    // Every window of this framework is a modal dialog with its own loop, so there is no
    // main-window loop to run: Run() ends the application at once.
    virtual int Run();
    virtual int ExitInstance();

    HICON LoadIcon(UINT id) const;  // an icon of the resources, or nullptr
    void OnHelp();                  // there is no help file: nothing to show

    const char* m_pszAppName;
    CWnd* m_pMainWnd = nullptr;

  protected:
    // The three-dimensional look is the only look there is.
    BOOL Enable3dControls() { return TRUE; }
};

CWinApp* AfxGetApp();

// Control containment needs nothing here; kept so start-up reads as it always has.
inline BOOL AfxEnableControlContainer() {
    return TRUE;
}

// Starts `app` and returns the process's exit code.
int AfxRunApp(CWinApp& app);
