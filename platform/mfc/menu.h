#pragma once
// CMenu: the menu a dialog's GetSystemMenu() hands out; items go to the dialog's host.
#include "platform/mfc/dialog_host.h"
#include "platform/mfc/mfc_types.h"

class CMenu {
  public:
    explicit CMenu(DialogHost* host) : host_(host) {}
    // MF_SEPARATOR, or MF_STRING with the command id and the text ('&' marks the access key).
    BOOL AppendMenu(UINT flags, UINT_PTR id = 0, const char* text = nullptr);

  private:
    DialogHost* host_;
};
