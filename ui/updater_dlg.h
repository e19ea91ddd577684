#pragma once
// The main dialog (template 102). Before it is first shown it finds and identifies the meter,
// and deals with a meter that still answers from its update mode; it then leaves "Select"
// enabled with an invitation to pick a file, or disables it. "Select" runs the update
// session (update_session.h). It paints a grey gradient behind its controls and offers the
// About box in its system menu.
#include "platform/mfc/dialog.h"

class CUpdaterDlg : public CDialog {
  public:
    explicit CUpdaterDlg(CWnd* parent = nullptr);

    // Identifies the meter; always TRUE.
    BOOL OnInitDialog() override;

  protected:
    void DoDataExchange(CDataExchange* exchange) override;
    // "Select": the update session, run aside.
    void OnOK() override;
    // "Exit", Escape, the close box: while the meter is written the dialog stays open, says
    // why, and closes itself once the update has ended.
    void OnCancel() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;

    HICON m_hDialogIcon;

  private:
    enum class EndState { kReady, kNotReadyCleared, kNotReadyTextKept };
    void Leave(EndState state);

    bool sessionRunning_ = false;
    bool closeWhenDone_ = false;
};
