#pragma once
// The About box (template 100): the icon, the version, where the update records are kept, and
// an OK button.
#include "platform/mfc/dialog.h"

class CAboutDlg : public CDialog {
  public:
    CAboutDlg();
    // Names the folder of the update records.
    BOOL OnInitDialog() override;

  protected:
    void DoDataExchange(CDataExchange* exchange) override;
};
