#pragma once
// The calendar time of the desk, for names and time stamps a person reads (the program's
// waits and time-outs use clock.h, never this).
#include <cstdint>

struct LocalTime {
    int year, month, day;  // month and day from 1
    int hour, minute, second, millisecond;
};

// Milliseconds since 1970-01-01 UTC.
int64_t WallTimeMs();
// The local calendar time of `unixMs`, as the desk's time zone shows it.
LocalTime LocalTimeOf(int64_t unixMs);
