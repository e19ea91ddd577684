#pragma once
// Finding and identifying the meter when a front end starts: a moment for the meter on the
// bus, connect and identify (the facade's op 0, which leaves the device report in
// g_deviceReport), and, for a meter that still answers from its update mode (an update that
// was cut short), the restart path: the person is asked to restart the meter, the tool
// connects anew and, when the meter still answers from its update mode, asks whether to update
// it all the same. The questions are the owner-less yes/no questions of the facade
// (AskYesNo), so each front end answers them through its window services.
#include <vector>

#include "platform/cstring.h"
#include "platform/win_types.h"

// The moment a meter needs on the bus after the tool starts, or after it was plugged in.
constexpr DWORD kMeterSettleMs = 3000;

enum class StartUp {
    kReady,          // a meter is connected and may be updated
    kNoMeter,        // none could be opened (the person has been told why)
    kDeclined,       // the person said no on the restart path
    kLostOnRestart,  // the meter did not come back from its restart
};

// Waits kMeterSettleMs, then IdentifyMeter().
StartUp IdentifyMeterAtStartUp();

// Connects to the meter (the chosen one, once one is chosen), identifies it and takes it
// through the restart path when it answers from its update mode.
StartUp IdentifyMeter();

// The instruments on the bus when IdentifyMeter() last began a connect: a meter plugged in
// later is one that is not among them.
const std::vector<CString>& BusAtLastConnect();
