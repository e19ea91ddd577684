#include "ui/updater_dlg.h"

#include <algorithm>
#include <string>

#include "core/device_facade.h"
#include "platform/console.h"
#include "platform/escaped_text.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/win_app.h"
#include "platform/signal_hold.h"
#include "platform/window_services.h"
#include "res/resource.h"
#include "session/meter_startup.h"
#include "state/updater_state.h"
#include "ui/about_dlg.h"
#include "ui/meter_chooser.h"
#include "ui/update_session.h"

namespace {

constexpr const char* kReadyText =
    "Please click \"select\" button and find the file you want to update.\n";
constexpr const char* kCloseRefused =
    "The meter is being updated.\nClosing now would leave it in its update mode.\n"
    "This window closes itself once the update has ended, unless it failed.";
constexpr const char* kWaitingText = "Waiting for a meter: connect it with its USB cable.";

// Without a meter the window looks at the bus this often for one being plugged in.
constexpr UINT_PTR kBusWatchTimer = 1;
constexpr UINT kBusWatchMs = 1000;

// The gradient: bands of this height, falling by 127 grey steps from white over the client
// height (1270 = 127 steps times the band height).
constexpr int kBandHeight = 10;
constexpr int kGreySpan = 1270;

}  // namespace

CUpdaterDlg::CUpdaterDlg(CWnd* parent) : CDialog(IDD_TESSAL_UPDATE_DIALOG, parent) {
    m_hDialogIcon = AfxGetApp()->LoadIcon(IDR_MAINFRAME);
}

void CUpdaterDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
}

BOOL CUpdaterDlg::OnInitDialog() {
    CDialog::OnInitDialog();

    if (CMenu* systemMenu = GetSystemMenu(FALSE)) {
        CString about = AfxLoadString(IDS_ABOUTBOX);
        if (!about.IsEmpty()) {
            systemMenu->AppendMenu(MF_SEPARATOR);
            systemMenu->AppendMenu(MF_STRING, IDM_ABOUTBOX, about);
        }
    }
    SetIcon(m_hDialogIcon, TRUE);
    SetIcon(m_hDialogIcon, FALSE);

    Sleep(kMeterSettleMs);
    std::vector<CString> found = InstrumentsOnTheBus();
    busSeen_ = found;
    if (found.size() > 1 && !ChooseFrom(found)) {
        Leave(EndState::kNoMeter);
        return TRUE;
    }
    Leave(IdentifyMeter());
    return TRUE;
}

bool CUpdaterDlg::ChooseFrom(const std::vector<CString>& meters) {
    std::optional<CString> chosen = ChooseMeter(meters);
    if (chosen) ChooseInstrument(*chosen);
    return chosen.has_value();
}

CUpdaterDlg::EndState CUpdaterDlg::IdentifyMeter() {
    StartUp startUp = ::IdentifyMeter();
    busSeen_ = BusAtLastConnect();
    switch (startUp) {
        case StartUp::kReady:
            return EndState::kReady;
        case StartUp::kDeclined:
            return EndState::kNotReadyCleared;
        case StartUp::kNoMeter:
        case StartUp::kLostOnRestart:
            break;
    }
    return EndState::kNoMeter;
}

void CUpdaterDlg::Leave(EndState state) {
    switch (state) {
        case EndState::kReady:
            GetDlgItem(IDC_STATIC)->SetWindowText(kReadyText);
            // A meter plugged in late finds "Select" greyed by the wait.
            if (selectDisabled_) GetDlgItem(IDOK)->EnableWindow(TRUE);
            selectDisabled_ = false;
            break;
        case EndState::kNotReadyCleared:
            GetDlgItem(IDC_STATIC)->SetWindowText(g_emptyText);
            GetDlgItem(IDOK)->EnableWindow(FALSE);
            selectDisabled_ = true;
            break;
        case EndState::kNoMeter:
            GetDlgItem(IDC_STATIC)->SetWindowText(kWaitingText);
            GetDlgItem(IDOK)->EnableWindow(FALSE);
            selectDisabled_ = true;
            // What was on the bus when the last connect began did not give a meter; only an
            // instrument that arrived since (also while a box was open), or left and came back,
            // is tried.
            SetTimer(kBusWatchTimer, kBusWatchMs);
            break;
    }
}

void CUpdaterDlg::OnTimer(UINT_PTR id) {
    if (id != kBusWatchTimer) return CDialog::OnTimer(id);
    std::vector<CString> found = InstrumentsOnTheBus();
    std::vector<CString> arrived;
    for (const CString& name : found)
        if (std::find(busSeen_.begin(), busSeen_.end(), name) == busSeen_.end())
            arrived.push_back(name);
    busSeen_ = found;
    if (arrived.empty()) return;

    KillTimer(kBusWatchTimer);
    // The window is on the screen now: it goes on answering while the meter is identified.
    EndState end = EndState::kNoMeter;
    identifying_ = true;
    RunAside([&] {
        // A meter just plugged in needs the same moment on the bus as one there at start-up.
        Sleep(kMeterSettleMs);
        if (arrived.size() > 1 && !ChooseFrom(arrived)) return;
        // The meter that arrived is the one to connect to, not one that was there before it.
        if (arrived.size() == 1) ChooseInstrument(arrived.front());
        end = IdentifyMeter();
    });
    identifying_ = false;
    if (closeWhenDone_) {
        CDialog::OnCancel();
        return;
    }
    Leave(end);
}

void CUpdaterDlg::OnOK() {
    // A box opened further down runs a message loop of its own, in which "Select" could be
    // pressed again; one update at a time.
    if (sessionRunning_) return;
    sessionRunning_ = true;
    // The window goes on answering while the session works, and refuses to close meanwhile.
    SessionEnd end;
    RunAside([this, &end] { end = RunUpdateSession(*this); });
    sessionRunning_ = false;
    const bool failed = MeterWritten(end.outcome) && end.outcome != UpdateOutcome::kUpdated;
    if (SignalHold::EndPending() && failed) {
        // Asked to end while the meter was written, and the update failed: the desktop session
        // may be ending, so nobody is left to read the window. The failure goes where it can
        // still be read (standard error, and the record has it), and the exit status says it
        // instead of the signal.
        TakeHeldSignal();
        std::string status(end.status.View());
        std::replace(status.begin(), status.end(), '\0', ' ');
        while (!status.empty() && status.back() == '\n') status.pop_back();
        PrintError(EscapedText(status, LineFeeds::kKept));
        exitCode_ = kExitUpdateFailed;
        CDialog::OnCancel();
        return;
    }
    // Ends or stops the tool as a signal held meanwhile would have at once.
    DeliverHeldSignal();
    // A close asked for meanwhile is honoured only over a finished update; a failure stays on
    // the screen, as it would have without the close.
    if (closeWhenDone_ && !failed) {
        CDialog::OnCancel();
        return;
    }
    closeWhenDone_ = false;
}

void CUpdaterDlg::OnCancel() {
    if (!IsRunningAside()) {
        CDialog::OnCancel();
        return;
    }
    closeWhenDone_ = true;
    // Nothing was written yet while a meter plugged in is identified: the window just closes
    // once the meter has answered.
    if (identifying_) return;
    MessageBox(kCloseRefused, "VuzErorad", MB_OK | MB_ICONWARNING);
}

void CUpdaterDlg::OnSysCommand(UINT id, LPARAM lParam) {
    if (SystemCommandOf(id) == IDM_ABOUTBOX) {
        CAboutDlg about;
        about.DoModal();
    } else {
        CDialog::OnSysCommand(id, lParam);
    }
}

void CUpdaterDlg::OnPaint() {
    CPaintDC dc(this);
    CRect client;
    GetClientRect(&client);
    int height = client.Height();
    int width = client.Width();
    if (height <= 0) return;
    for (int band = 0; kBandHeight * band < height; ++band) {
        int grey = 255 - kGreySpan * band / height;
        dc.FillSolidRect(
            0, kBandHeight * band, width, kBandHeight,
            RGB(static_cast<BYTE>(grey), static_cast<BYTE>(grey), static_cast<BYTE>(grey)));
    }
}

HCURSOR CUpdaterDlg::OnQueryDragIcon() {
    return m_hDialogIcon;
}
