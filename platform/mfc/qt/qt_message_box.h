#pragma once
// The message box of the window layer, owned by a window or by none.
#include "platform/win_types.h"

class QWidget;

// Shows `text` under `caption` (nullptr: the application name) with the buttons, icon and
// default button of `style`; returns the code of the button pressed. Escape and the close
// box answer Cancel where the box has it, No where it has Yes and No, OK on a lone OK.
int ShowMessageBox(QWidget* owner, const char* text, const char* caption, UINT style);

// The caller of a modal box or dialog usually goes on blocking the thread once it has
// closed; the windows underneath are repainted now, so no hole is left where it stood.
void RepaintTopLevelWindows();
