// Time: calendar time, a monotonic clock and pauses. Re-entrant.
#pragma once

#include <cstdint>

// Seconds since 1970 as the daemon stores them (signed 32 bits).
int32_t CalendarTime();
// Milliseconds since 1970, for time stamps finer than a second.
int64_t CalendarTimeMs();
// Milliseconds on a monotonic clock, for measuring intervals.
uint64_t MonotonicMs();
// Hundredths of a second since the process started.
uint64_t HundredthsSinceStart();
void SleepMs(uint32_t ms);
