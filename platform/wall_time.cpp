/*
 * Reads the realtime clock in milliseconds and breaks such a count into local calendar fields
 * through localtime_r.
 */
#include "platform/wall_time.h"

#include <time.h>

int64_t WallTimeMs() {
    timespec now{};
    clock_gettime(CLOCK_REALTIME, &now);
    // Whole seconds times 1000, plus the nanoseconds cut down to milliseconds: 5 s and 999999999
    // ns give 5999.
    return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

LocalTime LocalTimeOf(int64_t unixMs) {
    time_t seconds = static_cast<time_t>(unixMs / 1000);
    tm local{};
    localtime_r(&seconds, &local);
    return {local.tm_year + 1900,
            local.tm_mon + 1,
            local.tm_mday,
            local.tm_hour,
            local.tm_min,
            local.tm_sec,
            static_cast<int>(unixMs % 1000)};
}
