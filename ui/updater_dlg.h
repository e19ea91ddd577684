#pragma once
// The main dialog (template 102). Before it is first shown it finds and identifies the meter
// (letting the user choose when there are several), and deals with a meter that still answers
// from its update mode; it then leaves "Select" enabled with an invitation to pick a file, or
// disables it. Without a meter it watches the bus and takes the first one plugged in the same
// way. "Select" runs the update
// session (update_session.h). It paints a grey gradient behind its controls and offers the
// About box in its system menu.
#include <vector>

#include "platform/mfc/dialog.h"

class CUpdaterDlg : public CDialog {
  public:
    explicit CUpdaterDlg(CWnd* parent = nullptr);

    // Identifies the meter; always TRUE.
    BOOL OnInitDialog() override;

    // The process's exit status once the dialog has closed: 0, or kExitUpdateFailed when it
    // was asked to end (a held signal) over a failed update.
    static constexpr int kExitUpdateFailed = 1;
    int ExitCode() const { return exitCode_; }

  protected:
    void DoDataExchange(CDataExchange* exchange) override;
    // "Select": the update session, run aside.
    void OnOK() override;
    // "Exit", Escape, the close box: while the meter is written the dialog stays open, says
    // why, and closes itself once the update has ended well; a failure stays on the screen.
    void OnCancel() override;
    void OnSysCommand(UINT id, LPARAM lParam) override;
    void OnPaint() override;
    HCURSOR OnQueryDragIcon() override;
    // Looks at the bus while no meter is there.
    void OnTimer(UINT_PTR id) override;

    HICON m_hDialogIcon;

  private:
    // kNoMeter: none could be opened, or the user chose none; the window waits for one.
    enum class EndState { kReady, kNotReadyCleared, kNoMeter };
    // Connects, identifies, and takes a meter in its update mode through the restart.
    EndState IdentifyMeter();
    // The chooser for several meters; false when the user cancelled.
    bool ChooseFrom(const std::vector<CString>& meters);
    void Leave(EndState state);

    bool sessionRunning_ = false;
    bool selectDisabled_ = false;
    // The bus as the last connect or look at it found it; what the wait for a meter tries is
    // only what is new since.
    std::vector<CString> busSeen_;
    bool closeWhenDone_ = false;
    bool identifying_ = false;  // a meter plugged in is identified aside
    int exitCode_ = 0;
};
