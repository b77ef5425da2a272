#include "common/json/iso_time.h"

#include <time.h>

#include <cstdio>

namespace {

// "YYYY-MM-DDTHH:MM:SS" and what follows it; the years 0 to 9999 only, so a
// time that gmtime cannot place, or one outside them, gives the epoch.
std::string Format(int64_t seconds, const char* tail) {
  time_t t = static_cast<time_t>(seconds);
  struct tm utc;
  if (gmtime_r(&t, &utc) == nullptr || utc.tm_year + 1900 < 0 || utc.tm_year + 1900 > 9999) {
    t = 0;
    gmtime_r(&t, &utc);
  }
  char text[48];
  std::snprintf(text, sizeof text, "%04d-%02d-%02dT%02d:%02d:%02d%s", utc.tm_year + 1900, utc.tm_mon + 1,
                utc.tm_mday, utc.tm_hour, utc.tm_min, utc.tm_sec, tail);
  return text;
}

}  // namespace

std::string IsoTime(int64_t seconds) { return Format(seconds, "Z"); }

std::string IsoTimeMs(int64_t milliseconds) {
  int64_t seconds = milliseconds / 1000;
  int64_t rest = milliseconds % 1000;
  if (rest < 0) {
    rest += 1000;
    --seconds;
  }
  char tail[8];
  std::snprintf(tail, sizeof tail, ".%03dZ", static_cast<int>(rest));
  return Format(seconds, tail);
}
