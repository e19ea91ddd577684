#pragma once
// WindowServices on Qt: the owner-less message box as a Qt box, Sleep on the clock of the
// program. Needs a QApplication.
#include "platform/window_services.h"

class QtWindowServices final : public WindowServices {
  public:
    int MessageBox(const char* text, const char* caption, UINT style) override;
    void Sleep(DWORD ms) override;
};
