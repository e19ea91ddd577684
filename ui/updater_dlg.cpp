#include "ui/updater_dlg.h"

#include "core/device_facade.h"
#include "link/identity.h"
#include "platform/mfc/dc.h"
#include "platform/mfc/menu.h"
#include "platform/mfc/resources.h"
#include "platform/mfc/win_app.h"
#include "platform/window_services.h"
#include "res/resource.h"
#include "state/updater_state.h"
#include "ui/about_dlg.h"
#include "ui/update_session.h"

namespace {

constexpr DWORD kStartWaitMs = 3000;
constexpr DWORD kRestartWaitMs = 3000;
constexpr const char* kReadyText =
    "Please click \"select\" button and find the file you want to update.\n";
constexpr const char* kRestartQuestion = "Please restart the meter.";
constexpr const char* kCloseRefused =
    "The meter is being updated.\nClosing now would leave it in its update mode.\n"
    "This window closes itself when the update ends.";
constexpr const char* kStillUpdateModeQuestion =
    "There is still an \"Update Mode\" message.\n Do you want to update the firmware?\n";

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

    // The meter needs a moment on the bus after the tool starts.
    Sleep(kStartWaitMs);
    g_deviceReport = DeviceFacade(kConnectMeter);
    if (g_deviceReport == "NO") {
        Leave(EndState::kNotReadyCleared);
        return TRUE;
    }
    if (!AnswersFromUpdateMode(g_deviceReport)) {
        Leave(EndState::kReady);
        return TRUE;
    }

    // The meter still answers from its update mode: have it restarted and connect anew.
    g_deviceReport = DeviceFacade(kCloseLink);
    int answer = AskYesNo(kRestartQuestion);
    Sleep(kRestartWaitMs);
    g_deviceReport = DeviceFacade(kCloseLink);
    g_deviceReport = DeviceFacade(kConnectMeter);
    if (answer == IDNO) {
        Leave(EndState::kNotReadyCleared);
    } else if (AnswersFromUpdateMode(g_deviceReport)) {
        Leave(AskYesNo(kStillUpdateModeQuestion) == IDYES ? EndState::kReady
                                                          : EndState::kNotReadyCleared);
    } else if (!(g_deviceReport == "NO")) {
        Leave(EndState::kReady);
    } else {
        Leave(EndState::kNotReadyTextKept);
    }
    return TRUE;
}

void CUpdaterDlg::Leave(EndState state) {
    switch (state) {
        case EndState::kReady:
            GetDlgItem(IDC_STATIC)->SetWindowText(kReadyText);
            break;
        case EndState::kNotReadyCleared:
            GetDlgItem(IDC_STATIC)->SetWindowText(g_emptyText);
            GetDlgItem(IDOK)->EnableWindow(FALSE);
            break;
        case EndState::kNotReadyTextKept:
            GetDlgItem(IDOK)->EnableWindow(FALSE);
            break;
    }
}

void CUpdaterDlg::OnOK() {
    // A box opened further down runs a message loop of its own, in which "Select" could be
    // pressed again; one update at a time.
    if (sessionRunning_) return;
    sessionRunning_ = true;
    // The window goes on answering while the session works, and refuses to close meanwhile.
    RunAside([this] { RunUpdateSession(*this); });
    sessionRunning_ = false;
    if (closeWhenDone_) CDialog::OnCancel();
}

void CUpdaterDlg::OnCancel() {
    if (!IsRunningAside()) {
        CDialog::OnCancel();
        return;
    }
    closeWhenDone_ = true;
    MessageBox(kCloseRefused, "VuzErorad", MB_OK | MB_ICONWARNING);
}

void CUpdaterDlg::OnSysCommand(UINT id, LPARAM lParam) {
    if ((id & 0xFFF0) == IDM_ABOUTBOX) {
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
