#pragma once
// What stands between an update and whatever would end it halfway, for the time it lives:
// the system's sleep and shutdown lock (sleep_inhibitor.h) and the held end signals
// (signal_hold.h). A front end takes one from the moment the user has confirmed the update
// until its last write to the meter has been answered. When it ends, the lock is given back;
// a signal that arrived meanwhile stays noted until the front end has told how the update
// ended and delivers it (DeliverHeldSignal).
#include "platform/signal_hold.h"

inline constexpr const char* kMeterWriteReason = "Updating the meter's firmware";

class MeterWriteGuard {
  public:
    MeterWriteGuard();
    ~MeterWriteGuard();
    MeterWriteGuard(const MeterWriteGuard&) = delete;
    MeterWriteGuard& operator=(const MeterWriteGuard&) = delete;

  private:
    SignalHold signals_;
};
