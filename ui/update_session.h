#pragma once
// The update session behind "Select": the window's front end of the update flow
// (session/update_flow.h). The package comes from the open-file dialog, progress and the
// outcome go into the dialog's status text (id -1), refusals are message boxes on the dialog,
// the confirmation is the owner-less yes/no question, and the progress bar shows while the
// meter is written. Returns when the session ends; the dialog stays open. The dialog runs it
// aside (CWnd::RunAside).
#include "platform/cstring.h"
#include "platform/mfc/wnd.h"
#include "session/update_outcome.h"

struct SessionEnd {
    UpdateOutcome outcome = UpdateOutcome::kDeclined;
    CString status;  // the status text as the session last showed it
};

SessionEnd RunUpdateSession(CWnd& dialog);

// What the open-file dialog offers.
inline constexpr const char* kPackageFilter =
    "VUZ Erorad Files (*.pak;*.bin)|*.pak;*.bin|Tessal Binary Files(*.bin)|*.bin||";
