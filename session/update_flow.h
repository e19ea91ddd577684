#pragma once
// One firmware update, whatever shows it: the meter that start-up identified (g_deviceReport)
// is checked against the package the front end chooses, in this order: the meter answered its
// identification, the package's two images can be read, its VID and PID are the meter's, its
// versions are not older than a meter in normal mode holds; then the person confirms, the
// meter is switched into its update mode and both images are programmed. The texts of the
// status and of the refusals are the tool's own, the same for every front end.
//
// From the confirmation to the last answer of the meter the flow holds a MeterWriteGuard
// (platform/meter_write_guard.h): no end signal and no sleep cut an update short. A signal
// held meanwhile is the front end's to deliver once it has shown the outcome.
//
// Once a package is chosen, the update leaves its record (core/update_record.h): the meter,
// the package, the question and its answer, every stage and the outcome.
#include "session/update_front_end.h"
#include "session/update_outcome.h"

UpdateOutcome RunUpdateFlow(UpdateFrontEnd& frontEnd);
