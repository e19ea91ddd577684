/*
 * Registers the five meter backends and makes "usb" the default kind. SleepLockInPlace hands its
 * own inhibitor to SetSleepInhibitor for as long as it lives.
 */
#include "backends/meter_backends.h"

#include "platform/sim_socket/sim_socket_backend.h"
#include "platform/usbtmc/usbtmc_backend.h"
#include "platform/visa/backend.h"
#include "platform/visa/replay_backend.h"
#include "platform/visa_library/visa_library_backend.h"
#include "sim/sim_backend.h"

void RegisterMeterBackends() {
    RegisterUsbtmcBackend();
    RegisterVisaLibraryBackend();
    RegisterSimBackend();
    RegisterSimSocketBackend();
    RegisterReplayBackend();
    visa::SetDefaultKind("usb");
}

SleepLockInPlace::SleepLockInPlace() {
    SetSleepInhibitor(&inhibitor_);
}

SleepLockInPlace::~SleepLockInPlace() {
    // The destructor body runs before inhibitor_ is destroyed, so the pointer is withdrawn while
    // the inhibitor still exists.
    SetSleepInhibitor(nullptr);
}
