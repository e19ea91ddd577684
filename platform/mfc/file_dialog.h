#pragma once
// CFileDialog: the open-file dialog. The filter comes in the bar-separated form
// ("Description|*.a;*.b|...||"); DoModal() answers IDOK with a file chosen or IDCANCEL.
#include <string>

#include "platform/cstring.h"
#include "platform/mfc/dialog_host.h"
#include "platform/mfc/mfc_types.h"

class CWnd;

class CFileDialog {
  public:
    CFileDialog(BOOL openFileDialog, const char* defaultExtension = nullptr,
                const char* fileName = nullptr,
                DWORD flags = OFN_HIDEREADONLY | OFN_OVERWRITEPROMPT, const char* filter = nullptr,
                CWnd* parent = nullptr);

    INT_PTR DoModal();
    CString GetPathName() const { return CString(path_.c_str()); }
    const FileDialogRequest& Request() const { return request_; }

  private:
    FileDialogRequest request_;
    std::string path_;
};
