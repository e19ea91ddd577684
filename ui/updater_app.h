#pragma once
// The application: runs the main dialog modally and then ends the process.
#include "platform/mfc/win_app.h"

class CUpdaterApp : public CWinApp {
  public:
    CUpdaterApp() = default;
    // Runs the main dialog; always FALSE, so the process ends when the dialog closes.
    BOOL InitInstance() override;
    // The main dialog's exit status (CUpdaterDlg::ExitCode).
    int ExitInstance() override;

  private:
    int exitCode_ = 0;
};
