// Time: calendar time, a monotonic clock and pauses. Re-entrant.
#pragma once

#include <cstdint>
#include <ctime>

// Seconds since 1970 as the daemon stores them (signed 32 bits).
int32_t CalendarTime();
// Milliseconds since 1970, for time stamps finer than a second.
int64_t CalendarTimeMs();
// Milliseconds on a monotonic clock, for measuring intervals.
uint64_t MonotonicMs();
// Hundredths of a second since the process started.
uint64_t HundredthsSinceStart();
void SleepMs(uint32_t ms);

// The local time zone. The C library reads it again (with TZ unset, it looks
// at /etc/localtime) at each tzset; the daemon reads it once, again when TZ
// in the environment has another value, and after ReloadTimeZone.
// FollowTimeZone makes the zone current and answers how many times the zone
// has been read so far: a local time formed under one count stays right
// until the count changes. LocalCalendarTime does that and converts `time`.
// Thread-safe.
uint64_t FollowTimeZone();
bool LocalCalendarTime(int64_t time, std::tm& out);
// The zone is read again by the next FollowTimeZone (a reload of the
// settings: the system's zone may have been changed meanwhile).
void ReloadTimeZone();
