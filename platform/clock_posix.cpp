#include "platform/clock.h"

#include <time.h>

#include <cerrno>
#include <cstdlib>
#include <mutex>
#include <optional>
#include <string>

namespace {

uint64_t StartMs() {
  static const uint64_t start = MonotonicMs();
  return start;
}

// Taken while the program starts, so that the count begins with the process.
[[maybe_unused]] const uint64_t kStartCaptured = StartMs();

// The TZ value the zone was last read for; none before the first read and
// after ReloadTimeZone. The process has one time zone, so there is one.
struct ZoneRead {
  std::mutex lock;
  bool current = false;
  uint64_t reads = 0;
  std::optional<std::string> tz;  // none: TZ was unset
};

ZoneRead& Zone() {
  static ZoneRead* zone = new ZoneRead;  // never destroyed: stamps may come late
  return *zone;
}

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

uint64_t FollowTimeZone() {
  ZoneRead& zone = Zone();
  std::lock_guard<std::mutex> hold(zone.lock);
  const char* tz = std::getenv("TZ");
  if (zone.current && (tz ? zone.tz && *zone.tz == tz : !zone.tz)) return zone.reads;
  ::tzset();
  zone.current = true;
  zone.tz = tz ? std::optional<std::string>(tz) : std::nullopt;
  return ++zone.reads;
}

bool LocalCalendarTime(int64_t time, std::tm& out) {
  FollowTimeZone();
  const time_t t = static_cast<time_t>(time);
  return ::localtime_r(&t, &out) != nullptr;
}

void ReloadTimeZone() {
  ZoneRead& zone = Zone();
  std::lock_guard<std::mutex> hold(zone.lock);
  zone.current = false;
}
