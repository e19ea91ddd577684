/*
 * Takes the process's sleep lock when built and gives it back when destroyed.
 */
#include "platform/meter_write_guard.h"

#include "platform/sleep_inhibitor.h"

MeterWriteGuard::MeterWriteGuard() {
    CurrentSleepInhibitor().Take(kMeterWriteReason);
}

MeterWriteGuard::~MeterWriteGuard() {
    CurrentSleepInhibitor().Release();
}
