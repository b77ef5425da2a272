/*
 * Reads the real-time clock for calendar time and the monotonic clock for intervals, which setting
 * the system time does not disturb. The count since the start subtracts a value captured once.
 */
#include "platform/clock.h"

#include <time.h>

#include <cerrno>

namespace {

uint64_t StartMs() {
  static const uint64_t start = MonotonicMs();
  return start;
}

// Taken while the program starts, so that the count begins with the process.
[[maybe_unused]] const uint64_t kStartCaptured = StartMs();

}  // namespace

int32_t CalendarTime() { return static_cast<int32_t>(::time(nullptr)); }

int64_t CalendarTimeMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_REALTIME, &now);
  return static_cast<int64_t>(now.tv_sec) * 1000 + now.tv_nsec / 1000000;
}

uint64_t MonotonicMs() {
  struct timespec now;
  ::clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

uint64_t HundredthsSinceStart() { return (MonotonicMs() - StartMs()) / 10; }

void SleepMs(uint32_t ms) {
  struct timespec rest = {static_cast<time_t>(ms / 1000), static_cast<long>(ms % 1000) * 1000000};
  // nanosleep writes the unslept time back into `rest`, so a signal resumes the pause instead of
  // restarting it.
  while (::nanosleep(&rest, &rest) != 0 && errno == EINTR) {
  }
}
