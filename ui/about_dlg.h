#pragma once
// The About box (template 100): the icon, the version and an OK button.
#include "platform/mfc/dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();

  protected:
    void DoDataExchange(CDataExchange* exchange) override;
};
