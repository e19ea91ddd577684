#pragma once
// The system's lock against sleeping, shutting down and going idle, for the time the meter is
// written: a machine that suspends between erase and the last block leaves the meter without
// firmware.
//
// Contract of a SleepInhibitor:
//  - Take() asks for the lock, naming the program and `why`, and returns within seconds
//    whatever the system does; false when the system has none to give (no session manager,
//    refused, no answer in time). Either way the caller goes on; only a system that did not
//    answer is named, once, on standard error.
//  - Release() gives back the lock that Take() got; harmless when none is held.
class SleepInhibitor {
  public:
    virtual ~SleepInhibitor() = default;
    virtual bool Take(const char* why) = 0;
    virtual void Release() = 0;
};

// nullptr brings back the one that never gets a lock (the default).
void SetSleepInhibitor(SleepInhibitor* inhibitor);
SleepInhibitor& CurrentSleepInhibitor();
