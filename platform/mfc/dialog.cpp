/*
 * Runs a modal dialog: DoModal() looks up the template, has the current platform build a host, and
 * blocks in RunModal() while the host calls back through InitDialog() and Message(). Commands IDOK
 * and IDCANCEL lead to OnOK() and OnCancel(), which end the dialog through the host.
 */
#include "platform/mfc/dialog.h"

#include "platform/mfc/resources.h"

// The parent window is not kept.
CDialog::CDialog(UINT templateId, CWnd*) : templateId_(templateId) {}

CDialog::~CDialog() = default;

INT_PTR CDialog::DoModal() {
    const DialogTemplate* dialog = AfxFindDialog(templateId_);
    // A missing template answers -1, the same as a window that could not be made.
    if (!dialog) return -1;
    std::unique_ptr<DialogHost> host = CurrentDialogPlatform().CreateHost(*dialog, *this);
    if (!host) return -1;
    // dialogHost_ is set only while RunModal() runs, so EndDialog() before or after it does
    // nothing.
    dialogHost_ = host.get();
    AttachDialog(dialogHost_, dialog);
    int result = dialogHost_->RunModal();
    Detach();
    dialogHost_ = nullptr;
    return result;
}

BOOL CDialog::OnInitDialog() {
    UpdateData(FALSE);
    return TRUE;
}

void CDialog::EndDialog(int result) {
    if (dialogHost_) dialogHost_->EndDialog(result);
}

BOOL CDialog::UpdateData(BOOL) {
    // The direction flag is ignored; DoDataExchange() always gets nullptr.
    DoDataExchange(nullptr);
    return TRUE;
}

void CDialog::OnOK() {
    // UpdateData() here always returns TRUE, so the dialog ends unless a derived class changes
    // that.
    if (!UpdateData(TRUE)) return;
    EndDialog(IDOK);
}

void CDialog::OnCancel() {
    EndDialog(IDCANCEL);
}

void CDialog::DoDataExchange(CDataExchange*) {}

BOOL CDialog::OnCommand(WPARAM wParam, LPARAM) {
    switch (LOWORD(wParam)) {
        case IDOK:
            OnOK();
            return TRUE;
        case IDCANCEL:
            OnCancel();
            return TRUE;
        default:
            return FALSE;
    }
}

LRESULT CDialog::DefWindowProc(UINT message, WPARAM wParam, LPARAM lParam) {
    // A dialog closes the way its Cancel button does.
    if (message == WM_CLOSE) return SendMessage(WM_COMMAND, IDCANCEL);
    return CWnd::DefWindowProc(message, wParam, lParam);
}

void CDialog::InitDialog() {
    OnInitDialog();
}

LRESULT CDialog::Message(UINT message, WPARAM wParam, LPARAM lParam) {
    return SendMessage(message, wParam, lParam);
}
