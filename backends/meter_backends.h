#pragma once
// What each front end's main() puts in place before anything opens the meter, the same for the
// window and tessal-flash: the meter backends that TESSAL_VISA chooses from, and the system's
// lock against sleep while the meter is written.
#include "platform/logind/logind_inhibitor.h"

// The real meter on USB ("usb", the default when TESSAL_VISA is unset), a system VISA library
// ("visa"), the virtual meters of this process ("sim") and those of tessal-virtual-meter
// ("sim-socket"), and a recording served as the meter it was made with ("replay").
void RegisterMeterBackends();

// While it lives, an update asks systemd-logind to keep the machine from sleeping or shutting
// down, where logind can.
class SleepLockInPlace {
  public:
    SleepLockInPlace();
    ~SleepLockInPlace();

  private:
    LogindInhibitor inhibitor_;
};
