/*
 * Adapts the file dialog to the current DialogPlatform: the constructor fills a request, and
 * DoModal hands it over and keeps the path only on IDOK.
 */
#include "platform/mfc/file_dialog.h"

CFileDialog::CFileDialog(BOOL openFileDialog, const char* defaultExtension, const char* fileName,
                         DWORD flags, const char* filter, CWnd*) {
    request_.open = openFileDialog != FALSE;
    request_.defaultExtension = defaultExtension ? defaultExtension : "";
    request_.fileName = fileName ? fileName : "";
    request_.flags = flags;
    request_.filters = ParseFilterText(filter);
}

INT_PTR CFileDialog::DoModal() {
    std::string chosen;
    int result = CurrentDialogPlatform().ChooseFile(request_, &chosen);
    if (result == IDOK) path_ = chosen;
    return result;
}
