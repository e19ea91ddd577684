#include "platform/meter_write_guard.h"

#include "platform/sleep_inhibitor.h"

MeterWriteGuard::MeterWriteGuard() {
    CurrentSleepInhibitor().Take(kMeterWriteReason);
}

// signals_ ends after this body: the lock is back before a held signal ends the process.
MeterWriteGuard::~MeterWriteGuard() {
    CurrentSleepInhibitor().Release();
}
