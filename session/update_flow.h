#pragma once
// One firmware update, whatever shows it: the meter that start-up identified (g_deviceReport)
// is checked against the package the front end chooses, in this order: the meter answered its
// identification, the package's two images can be read, its VID and PID are the meter's, its
// versions are not older than a meter in normal mode holds; then the person confirms, the
// meter is switched into its update mode and both images are programmed. The texts of the
// status and of the refusals are the tool's own, the same for every front end.
//
// From the confirmation to the last answer of the meter the flow holds a MeterWriteGuard
// (platform/meter_write_guard.h): no end signal and no sleep cut an update short.
#include "session/update_front_end.h"
#include "session/update_outcome.h"

UpdateOutcome RunUpdateFlow(UpdateFrontEnd& frontEnd);

// Whoever keeps a record of each update (one per process; nullptr: nobody, the default).
// Started() comes once the front end has chosen the package, then every stage as it starts,
// then Ended() with the outcome and the last status text, all on the thread that runs the flow,
// whichever front end runs it. A flow that ends before a package is chosen is not recorded.
class UpdateRecordHook {
  public:
    virtual void Started(const CString& packagePath) = 0;
    virtual void Stage(UpdateStage stage) = 0;
    virtual void Ended(UpdateOutcome outcome, const CString& status) = 0;

  protected:
    ~UpdateRecordHook() = default;
};
void SetUpdateRecordHook(UpdateRecordHook* hook);
