/*
 * Fills the About box's records line at initialisation with the update-record folder as
 * UpdateRecordFolderShown gives it.
 */
#include "ui/about_dlg.h"

#include "core/records_folder.h"
#include "res/resource.h"

CAboutDlg::CAboutDlg() : CDialog(IDD_ABOUTBOX) {}

void CAboutDlg::DoDataExchange(CDataExchange* exchange) {
    CDialog::DoDataExchange(exchange);
}

BOOL CAboutDlg::OnInitDialog() {
    CDialog::OnInitDialog();
    CString line = ("Update records: " + UpdateRecordFolderShown()).c_str();
    // Nothing is written when the template lacks that control.
    if (CWnd* folder = GetDlgItem(IDC_RECORDS_FOLDER)) folder->SetWindowText(line);
    return TRUE;
}
