#pragma once
// The update session, what "Select" does: the user picks a package, its two images are
// checked against the meter that start-up identified (g_deviceReport), the user confirms,
// the meter is switched into its update mode and both images are programmed. Progress and
// the outcome go into the dialog's status text (id -1); refusals are message boxes on the
// dialog. Returns when the session ends; the dialog stays open. The dialog runs it aside
// (CWnd::RunAside); from the confirmation to the end it holds a MeterWriteGuard and shows
// the progress bar.
#include "platform/mfc/wnd.h"

void RunUpdateSession(CWnd& dialog);

// What the open-file dialog offers.
inline constexpr const char* kPackageFilter =
    "VUZ Erorad Files (*.pak;*.bin)|*.pak;*.bin|Tessal Binary Files(*.bin)|*.bin||";
